// SPDX-License-Identifier: MIT
#include "encoder/forms/pack24.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BREVAK_X86_KERNELS 1
#endif

namespace brevak {
namespace {

// One sample at a time: b0 b1 b2 in, b2 b1 b0 out.
template <bool twenty>
void bdav_plain(uint8_t *dst, const uint8_t *src, size_t n) {
    constexpr uint8_t low_keep = twenty ? 0xF0 : 0xFF;
    for (size_t at = 0; at + 3 <= n; at += 3) {
        dst[at] = src[at + 2];
        dst[at + 1] = src[at + 1];
        dst[at + 2] = static_cast<uint8_t>(src[at] & low_keep);
    }
}

// One group of two sample times over C channels at a time: the high 16
// bits of its 2C samples big-endian, then their low bytes, or for 20 bits
// their low nibbles, the earlier sample in the high half.
template <uint32_t C, bool twenty>
void dvd_plain(uint8_t *dst, const uint8_t *src, size_t n) {
    constexpr size_t samples = 2 * C;
    constexpr size_t in_group = 3 * samples;
    for (size_t at = 0; at + in_group <= n; at += in_group) {
        const uint8_t *s = src + at;
        for (size_t j = 0; j < samples; ++j) {
            dst[2 * j] = s[3 * j + 2];
            dst[2 * j + 1] = s[3 * j + 1];
        }
        dst += 2 * samples;
        if constexpr (twenty) {
            for (size_t j = 0; j < samples; j += 2)
                dst[j / 2] = static_cast<uint8_t>((s[3 * j] & 0xF0) | (s[3 * j + 3] >> 4));
            dst += samples / 2;
        } else {
            for (size_t j = 0; j < samples; ++j) dst[j] = s[3 * j];
            dst += samples;
        }
    }
}

pack_fn plain(layout24 layout, uint32_t channels) {
    switch (layout) {
    case layout24::bdav24: return bdav_plain<false>;
    case layout24::bdav20: return bdav_plain<true>;
    case layout24::dvd24:
        return channels == 1 ? dvd_plain<1, false> : channels == 2 ? dvd_plain<2, false>
                                                                    : dvd_plain<6, false>;
    case layout24::dvd20:
        return channels == 1 ? dvd_plain<1, true> : channels == 2 ? dvd_plain<2, true>
                                                                   : dvd_plain<6, true>;
    }
    return nullptr;
}

#if defined(BREVAK_X86_KERNELS)

// Layouts that repeat every 12 input bytes are one byte shuffle (and a
// mask) per 12 bytes: out[12k + i] = src[12k + order[i]] & keep[i].
struct period12 {
    uint8_t order[16];
    uint8_t keep[16];
    pack_fn rest;  // the plain packer, for the last blocks
};

#define BREVAK_ZERO4 0x80, 0x80, 0x80, 0x80
#define BREVAK_FF12 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
constexpr period12 bdav24_period{{2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, BREVAK_ZERO4},
                                 {BREVAK_FF12, 0, 0, 0, 0},
                                 bdav_plain<false>};
constexpr period12 bdav20_period{
    {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, BREVAK_ZERO4},
    {0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0},
    bdav_plain<true>};
// Mono: two groups of two samples each.
constexpr period12 dvd24_mono_period{{2, 1, 5, 4, 0, 3, 8, 7, 11, 10, 6, 9, BREVAK_ZERO4},
                                     {BREVAK_FF12, 0, 0, 0, 0},
                                     dvd_plain<1, false>};
// Stereo: one group, L0 R0 L1 R1.
constexpr period12 dvd24_stereo_period{{2, 1, 5, 4, 8, 7, 11, 10, 0, 3, 6, 9, BREVAK_ZERO4},
                                       {BREVAK_FF12, 0, 0, 0, 0},
                                       dvd_plain<2, false>};
#undef BREVAK_ZERO4
#undef BREVAK_FF12

__attribute__((target("ssse3"))) inline void shuffle12_at(uint8_t *dst, const uint8_t *src,
                                                          __m128i order, __m128i keep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                     _mm_and_si128(_mm_shuffle_epi8(v, order), keep));
}

// Each 16-byte load and store covers one 12-byte block and 4 bytes more;
// the next block rewrites those, so a vector step runs only while 16 bytes
// remain, and the plain packer does the rest. Prefetches the source 4 KiB
// ahead, as the 16-bit kernels do.
template <const period12 &P>
__attribute__((target("ssse3"))) void period12_ssse3(uint8_t *dst, const uint8_t *src, size_t n) {
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.order));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.keep));
    size_t at = 0;
    for (; at + 52 <= n; at += 48) {
        __builtin_prefetch(reinterpret_cast<const void *>(
            reinterpret_cast<uintptr_t>(src + at) + 4096));
        shuffle12_at(dst + at, src + at, order, keep);
        shuffle12_at(dst + at + 12, src + at + 12, order, keep);
        shuffle12_at(dst + at + 24, src + at + 24, order, keep);
        shuffle12_at(dst + at + 36, src + at + 36, order, keep);
    }
    for (; at + 16 <= n; at += 12) shuffle12_at(dst + at, src + at, order, keep);
    P.rest(dst + at, src + at, n - at);
}

bool has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}

pack_fn vector(layout24 layout, uint32_t channels) {
    if (!has_ssse3()) return nullptr;
    switch (layout) {
    case layout24::bdav24: return period12_ssse3<bdav24_period>;
    case layout24::bdav20: return period12_ssse3<bdav20_period>;
    case layout24::dvd24:
        if (channels == 1) return period12_ssse3<dvd24_mono_period>;
        if (channels == 2) return period12_ssse3<dvd24_stereo_period>;
        return nullptr;
    case layout24::dvd20: return nullptr;
    }
    return nullptr;
}

#else

pack_fn vector(layout24, uint32_t) { return nullptr; }

#endif

}  // namespace

pack_fn packer24(layout24 layout, uint32_t channels) {
    if (pack_fn v = vector(layout, channels)) return v;
    return plain(layout, channels);
}

pack_fn plain_packer24(layout24 layout, uint32_t channels) { return plain(layout, channels); }

}  // namespace brevak
