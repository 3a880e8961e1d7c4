// SPDX-License-Identifier: MIT
#include "check/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace brevak {
namespace {

// Each thread's own: what the calling thread's last call left.
thread_local char last_error[last_error_size];

// On a platform with a 32-bit size_t the cast would drop the high bits: a request for 0x100000010
// bytes would shrink to 16 and succeed. The test turns it into an ordinary allocation failure.
void *standard_malloc(uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

void standard_free(void *block) { std::free(block); }

void silent_printf(const char *, ...) {}
void silent_prg_printf(void *, const char *, ...) {}

// The fallback covers both a null lookup and a null answer. Nothing checks the signature behind
// the cast, so the host must return a function of exactly the type that belongs to the name.
template <typename Fn>
Fn ask(callback_lookup lookup, const char *name, Fn fallback) {
    if (lookup != nullptr) {
        if (brevak_function found = lookup(name)) return reinterpret_cast<Fn>(found);
    }
    return fallback;
}

}  // namespace

void default_err_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(last_error, sizeof last_error, format, args);
    va_end(args);
}

void clear_last_error() { last_error[0] = '\0'; }

brevak_malloc_fn lookup_malloc(callback_lookup lookup) {
    return ask<brevak_malloc_fn>(lookup, "malloc", standard_malloc);
}

void lookup_remaining(callback_lookup lookup, host_callbacks &callbacks) {
    callbacks.free_fn = ask<brevak_free_fn>(lookup, "free", standard_free);
    callbacks.err_printf = ask<brevak_printf_fn>(lookup, "err_printf", default_err_printf);
    callbacks.prg_printf = ask<brevak_prg_printf_fn>(lookup, "prg_printf", silent_prg_printf);
    callbacks.wrn_printf = ask<brevak_printf_fn>(lookup, "wrn_printf", silent_printf);
    callbacks.inf_printf = ask<brevak_printf_fn>(lookup, "inf_printf", silent_printf);
}

brevak_printf_fn lookup_err_printf(callback_lookup lookup) {
    return ask<brevak_printf_fn>(lookup, "err_printf", default_err_printf);
}

bool lookup_channel_mask(callback_lookup lookup, uint32_t &mask) {
    // The null fallback is how a missing answer is told apart; mask then keeps its old value.
    const auto host = ask<brevak_channel_mask_fn>(lookup, "channel_mask", nullptr);
    if (host == nullptr) return false;
    mask = host();
    return true;
}

}  // namespace brevak

// The pointer is to the calling thread's own buffer, so later calls on that thread overwrite the
// text; copy it to keep it.
extern "C" BREVAK_API const char *brevakGetLastErrString(void) { return brevak::last_error; }
