/* SPDX-License-Identifier: MIT */
/* A tiny host of the installed module, as an integrator would write it.
 * The same run is made through the linked library and through dlopen, so
 * the table below holds the module's ten functions either way. */
#ifndef CONSUMER_H
#define CONSUMER_H

#include <brevak_pcm.h>

struct brevak_api {
    int32_t (*defaults)(brevak_settings *);
    int32_t (*check_settings)(const brevak_settings *, int32_t, uint32_t);
    int32_t (*check_first)(callback_lookup, const brevak_settings *, int32_t, uint32_t);
    int32_t (*check_next)(const brevak_settings *, int32_t, uint32_t);
    const char *(*last_error)(void);
    audio_object *(*create)(callback_lookup, const brevak_settings *, void *, void *, uint32_t);
    int32_t (*init)(audio_object *, out_stream *);
    int32_t (*put_bytes)(audio_object *, const void *, uint32_t);
    int32_t (*done)(audio_object *, int32_t);
    void (*release)(audio_object *);
};

/* The ten exported names, in the order of brevak_api's members, for hosts
 * that look the functions up by name. */
#define BREVAK_API_FUNCTIONS 10
extern const char *const brevak_api_names[BREVAK_API_FUNCTIONS];
/* Where the function named brevak_api_names[i] goes in api. */
void *brevak_api_slot(struct brevak_api *api, unsigned i);

/* Checks the settings calls, then sends a short stream of each output form through a memory
 * stream and checks every byte and mark. Prints what failed, prefixed by
 * who; returns the number of failed checks. */
int consumer_run(const struct brevak_api *api, const char *who);

#endif
