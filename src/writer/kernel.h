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

}  // namespace brevak
