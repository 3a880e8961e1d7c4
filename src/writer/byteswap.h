/* SPDX-License-Identifier: MIT */
// Copies n bytes from src to dst with the two bytes of every 16-bit pair
// exchanged; an odd last byte is copied as it is. src and dst must not
// overlap; neither needs any alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "writer/kernel.h"

namespace brevak {

// Through the best kernel this CPU runs.
void copy_swapped16(uint8_t *dst, const uint8_t *src, size_t n);

// Every implementation built into this library, the portable one first;
// tests check each against copy_swapped16_plain.
std::span<const kernel> swap_kernels();

// The best kernel this CPU runs, for callers that keep the choice in a
// function pointer of their own.
copy_fn best_swap_kernel();

// The reference: one pair at a time.
void copy_swapped16_plain(uint8_t *dst, const uint8_t *src, size_t n);

}  // namespace brevak
