/* SPDX-License-Identifier: MIT */
/* Compiled into a throwaway shared object by scripts/abi-check.sh, so that
 * the header's records and callback shapes that no exported function names
 * (unit_info, the callback typedefs) get a described ABI as well. */
#include <brevak_pcm.h>

struct brevak_header_types {
    brevak_settings settings;
    unit_info info;
    out_stream stream;
    callback_lookup lookup;
    brevak_function function;
    brevak_malloc_fn malloc_fn;
    brevak_free_fn free_fn;
    brevak_printf_fn printf_fn;
    brevak_prg_printf_fn prg_printf_fn;
    audio_object *object;
};

BREVAK_API void brevak_header_probe(struct brevak_header_types *types);
BREVAK_API void brevak_header_probe(struct brevak_header_types *types) { (void)types; }
