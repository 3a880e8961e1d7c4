/* SPDX-License-Identifier: MIT */
// The last-error text, the module's own reporter and the host callbacks
// with their defaults.
#pragma once

#include "brevak_pcm.h"

namespace brevak {

inline constexpr int last_error_size = 256;

// Formats into the calling thread's last-error text, replacing what it
// held; text that does not fit is cut at 255 characters.
void default_err_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the last-error text (its first byte only).
void clear_last_error();

// The six callbacks an object uses, none of them null.
struct host_callbacks {
    brevak_malloc_fn malloc_fn;
    brevak_free_fn free_fn;
    brevak_printf_fn err_printf;
    brevak_prg_printf_fn prg_printf;
    brevak_printf_fn wrn_printf;
    brevak_printf_fn inf_printf;
};

// Asks a (possibly null) lookup for "malloc", or gives the standard one.
brevak_malloc_fn lookup_malloc(callback_lookup lookup);

// Asks for "free", "err_printf", "prg_printf", "wrn_printf" and
// "inf_printf" in this order and fills the rest of callbacks, each name
// defaulted by itself.
void lookup_remaining(callback_lookup lookup, host_callbacks &callbacks);

// Asks for "err_printf" alone: the checks' reporter.
brevak_printf_fn lookup_err_printf(callback_lookup lookup);

// Asks for "channel_mask"; when the host answers, calls it once and gives
// its mask. False when the host answers null (or there is no lookup).
bool lookup_channel_mask(callback_lookup lookup, uint32_t &mask);

}  // namespace brevak
