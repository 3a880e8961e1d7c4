/* SPDX-License-Identifier: MIT */
// Copies n bytes from src to dst with the two bytes of every 16-bit pair
// exchanged; an odd last byte is copied as it is. src and dst must not
// overlap; neither needs any alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brevak {

void copy_swapped16(uint8_t *dst, const uint8_t *src, size_t n);

using swap_fn = void (*)(uint8_t *dst, const uint8_t *src, size_t n);

// One implementation of copy_swapped16. copy_swapped16 takes the best one
// the CPU runs, chosen on its first call; tests check each against
// copy_swapped16_plain.
struct swap_kernel {
    const char *name;
    swap_fn copy;
    bool (*usable)();  // whether this CPU and OS can run it
};

// Every kernel built into this library, the portable one first.
std::span<const swap_kernel> swap_kernels();

// The best kernel this CPU runs: what copy_swapped16 calls, for callers
// that keep the choice in a function pointer of their own.
swap_fn best_swap_kernel();

// The reference: one pair at a time.
void copy_swapped16_plain(uint8_t *dst, const uint8_t *src, size_t n);

}  // namespace brevak
