// SPDX-License-Identifier: MIT
#include "writer/kernel.h"

#include <atomic>

namespace brevak {
namespace {

constexpr uint32_t probed = 1u << 31;

uint32_t probe() {
    uint32_t bits = probed | 1u << static_cast<int>(cpu_feature::none);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3") != 0) bits |= 1u << static_cast<int>(cpu_feature::ssse3);
    if (__builtin_cpu_supports("avx2") != 0) bits |= 1u << static_cast<int>(cpu_feature::avx2);
#endif
    return bits;
}

// Threads that race on the first question compute the same bits; any of
// their stores is right.
std::atomic<uint32_t> features{0};

}  // namespace

bool cpu_has(cpu_feature feature) {
    uint32_t bits = features.load(std::memory_order_relaxed);
    if (bits == 0) {
        bits = probe();
        features.store(bits, std::memory_order_relaxed);
    }
    return (bits >> static_cast<int>(feature) & 1u) != 0;
}

copy_fn best_kernel(std::span<const kernel> worst_to_best) {
    copy_fn best = nullptr;
    for (const kernel &k : worst_to_best)
        if (cpu_has(k.needs)) best = k.copy;
    return best;
}

}  // namespace brevak
