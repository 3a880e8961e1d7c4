/* SPDX-License-Identifier: MIT */
// The shape every sample kernel shares (the 16-bit pair exchange, the 20
// and 24-bit packers), and the one probe of the CPU's features that picks
// among them. A kernel converts n bytes of the host's PCM at src into the
// output's bytes at dst; the two do not overlap, neither needs alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brevak {

using copy_fn = void (*)(uint8_t *dst, const uint8_t *src, size_t n);

enum class cpu_feature : uint8_t { none, ssse3, avx2 };

// Whether this CPU and OS run code that needs the feature. The CPU is
// asked once, by whichever thread comes first; every answer after that
// is a load.
bool cpu_has(cpu_feature feature);

struct kernel {
    const char *name;
    copy_fn copy;
    cpu_feature needs;
};

// The last kernel of the list that this CPU runs: lists go from the
// portable one (needs none) to the best.
copy_fn best_kernel(std::span<const kernel> worst_to_best);

// Prefetches for the vector kernels, whose sources stream from memory in
// 4 KiB pages, where the hardware prefetchers stop. A prefetch never faults
// and changes nothing, so running past the source's either end is
// harmless; the addresses are formed as integers because they may lie
// outside any object.
inline void prefetch_at(const uint8_t *p, intptr_t offset) {
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) +
                                                      static_cast<uintptr_t>(offset)));
}

// How far ahead of the block being converted a kernel asks, one line at a
// time: chosen on Zen 3 by each kernel's worst frame size, since the best
// distance moves with the frame's size and place in the page. The pair
// exchange keeps up best asking little (a page ahead lost a quarter on
// 960 and 1280-byte frames), the 20 and 24-bit packers some 2.5 KiB
// ahead, DVD's 20-bit one 3 KiB (at 2 and 4 KiB, some frame sizes lost
// a fifth).
inline constexpr intptr_t swap_prefetch_distance = 256;
inline constexpr intptr_t pack_prefetch_distance = 2560;
inline constexpr intptr_t nibble_prefetch_distance = 3072;

// At a kernel's start: the last lines of its source, where the next frame
// begins (often in the next page), asked for while the rest streams in.
// This, more than any distance ahead, lets the kernels keep up with
// memcpy, which loads a block's end first.
inline void prefetch_span_end(const uint8_t *src, size_t n) {
    prefetch_at(src, static_cast<intptr_t>(n) - 64);
    prefetch_at(src, static_cast<intptr_t>(n) - 128);
}

}  // namespace brevak
