/* SPDX-License-Identifier: MIT */
// The record of one output form: its facts (forms/facts.h), and the code
// that brevakInit binds once: the header writer, the sample packer and the
// way bytes go out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/forms/facts.h"
#include "writer/kernel.h"

struct audio_object;

namespace brevak {

// Packs n bytes of the host's PCM, a whole number of the packer's groups,
// into the output form's bytes at dst. dst and src do not overlap.
using pack_fn = copy_fn;

struct output_form {
    const form_facts *facts;
    // Sends the output's header as a unit of its own.
    void (*send_header)(audio_object *o);
    // The packer for a valid quantization and channel count; framed forms.
    pack_fn (*packer)(uint32_t quantization, uint32_t channels);
    // brevakPutBytes for this form.
    int32_t (*put_bytes)(audio_object *o, const uint8_t *data, uint32_t n);
};

// The record for an output type, or null when it names no form.
const output_form *find_form(uint32_t output_type);

// Shared by the framed forms: the LPCM parameter header and the frames.
void send_lpcm_header(audio_object *o);
int32_t lpcm_put_bytes(audio_object *o, const uint8_t *data, uint32_t n);

}  // namespace brevak
