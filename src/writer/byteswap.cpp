// SPDX-License-Identifier: MIT
#include "writer/byteswap.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BREVAK_X86_KERNELS 1
#endif

namespace brevak {
namespace {

// Exchanging the bytes of every pair in a word works the same on either
// byte order: the even bytes move up by one place, the odd ones down.
inline uint64_t swap_pairs64(uint64_t x) {
    constexpr uint64_t even = 0x00FF00FF00FF00FFull;
    return ((x & even) << 8) | ((x >> 8) & even);
}

// Pairs from offset 0 up to n, which starts at an even place of the stream.
inline void swap_tail(uint8_t *dst, const uint8_t *src, size_t n) {
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
    }
    if (i < n) dst[i] = src[i];
}

void copy_portable(uint8_t *dst, const uint8_t *src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, src + i, 8);
        x = swap_pairs64(x);
        std::memcpy(dst + i, &x, 8);
    }
    swap_tail(dst + i, src + i, n - i);
}

#if defined(BREVAK_X86_KERNELS)

inline void prefetch_ahead(const uint8_t *src) { prefetch_at(src, swap_prefetch_distance); }

// Each 16-byte lane takes its bytes in the order 1 0 3 2 ... 15 14.
#define BREVAK_PAIR_ORDER 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14

__attribute__((target("ssse3"))) inline void swap16_at(uint8_t *dst, const uint8_t *src,
                                                       __m128i order) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(v, order));
}

__attribute__((target("avx2"))) inline void swap32_at(uint8_t *dst, const uint8_t *src,
                                                      __m256i order) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_shuffle_epi8(v, order));
}

// The tails rewrite a last whole block that overlaps bytes already done:
// it starts at an even offset, so it writes the same values again.
__attribute__((target("ssse3"))) void copy_ssse3(uint8_t *dst, const uint8_t *src, size_t n) {
    const __m128i order = _mm_setr_epi8(BREVAK_PAIR_ORDER);
    const size_t pairs_end = n & ~size_t{1};
    prefetch_span_end(src, n);
    size_t i = 0;
    for (; i + 64 <= pairs_end; i += 64) {
        prefetch_ahead(src + i);
        swap16_at(dst + i, src + i, order);
        swap16_at(dst + i + 16, src + i + 16, order);
        swap16_at(dst + i + 32, src + i + 32, order);
        swap16_at(dst + i + 48, src + i + 48, order);
    }
    for (; i + 16 <= pairs_end; i += 16) swap16_at(dst + i, src + i, order);
    if (i == pairs_end) {
    } else if (pairs_end >= 16) {
        swap16_at(dst + pairs_end - 16, src + pairs_end - 16, order);
    } else {
        swap_tail(dst, src, pairs_end);
    }
    if (pairs_end != n) dst[pairs_end] = src[pairs_end];
}

__attribute__((target("avx2"))) inline void swap128_at(uint8_t *dst, const uint8_t *src,
                                                       __m256i order) {
    swap32_at(dst, src, order);
    swap32_at(dst + 32, src + 32, order);
    swap32_at(dst + 64, src + 64, order);
    swap32_at(dst + 96, src + 96, order);
}

// Frames are multiples of 160 bytes: 256-byte steps, then 64-byte steps,
// then one 64-byte block ending at the last pair.
__attribute__((target("avx2"))) void copy_avx2(uint8_t *dst, const uint8_t *src, size_t n) {
    const __m256i order = _mm256_setr_epi8(BREVAK_PAIR_ORDER, BREVAK_PAIR_ORDER);
    const size_t pairs_end = n & ~size_t{1};
    prefetch_span_end(src, n);
    if (pairs_end >= 64) {
        size_t i = 0;
        for (; i + 256 <= pairs_end; i += 256) {
            prefetch_ahead(src + i);
            prefetch_ahead(src + i + 64);
            prefetch_ahead(src + i + 128);
            prefetch_ahead(src + i + 192);
            swap128_at(dst + i, src + i, order);
            swap128_at(dst + i + 128, src + i + 128, order);
        }
        for (; i + 64 <= pairs_end; i += 64) {
            prefetch_ahead(src + i);
            swap32_at(dst + i, src + i, order);
            swap32_at(dst + i + 32, src + i + 32, order);
        }
        if (i != pairs_end) {
            swap32_at(dst + pairs_end - 64, src + pairs_end - 64, order);
            swap32_at(dst + pairs_end - 32, src + pairs_end - 32, order);
        }
    } else if (pairs_end >= 32) {
        swap32_at(dst, src, order);
        swap32_at(dst + pairs_end - 32, src + pairs_end - 32, order);
    } else if (pairs_end >= 16) {
        const __m128i order16 = _mm256_castsi256_si128(order);
        swap16_at(dst, src, order16);
        swap16_at(dst + pairs_end - 16, src + pairs_end - 16, order16);
    } else {
        swap_tail(dst, src, pairs_end);
    }
    if (pairs_end != n) dst[pairs_end] = src[pairs_end];
}

#undef BREVAK_PAIR_ORDER

#endif

constexpr kernel kernels[] = {
    {.name = "portable", .copy = copy_portable, .needs = cpu_feature::none},
#if defined(BREVAK_X86_KERNELS)
    {.name = "ssse3", .copy = copy_ssse3, .needs = cpu_feature::ssse3},
    {.name = "avx2", .copy = copy_avx2, .needs = cpu_feature::avx2},
#endif
};

}  // namespace

void copy_swapped16(uint8_t *dst, const uint8_t *src, size_t n) { best_swap_kernel()(dst, src, n); }

std::span<const kernel> swap_kernels() { return kernels; }

copy_fn best_swap_kernel() { return best_kernel(kernels); }

void copy_swapped16_plain(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
    }
    if ((n & 1u) != 0) dst[n - 1] = src[n - 1];
}

}  // namespace brevak
