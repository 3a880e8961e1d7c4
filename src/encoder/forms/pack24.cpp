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

// One group of V consecutive values at a time: their high 16 bits
// big-endian, then their low bytes, or for 20 bits their low nibbles, the
// earlier value in the high half. The layout does not depend on the channel
// count: groups run on across sample times.
template <size_t V, bool twenty>
void dvd_plain(uint8_t *dst, const uint8_t *src, size_t n) {
    constexpr size_t in_group = 3 * V;
    for (size_t at = 0; at + in_group <= n; at += in_group) {
        const uint8_t *s = src + at;
        for (size_t j = 0; j < V; ++j) {
            dst[2 * j] = s[3 * j + 2];
            dst[2 * j + 1] = s[3 * j + 1];
        }
        dst += 2 * V;
        if constexpr (twenty) {
            for (size_t j = 0; j < V; j += 2)
                dst[j / 2] = static_cast<uint8_t>((s[3 * j] & 0xF0) | (s[3 * j + 3] >> 4));
            dst += V / 2;
        } else {
            for (size_t j = 0; j < V; ++j) dst[j] = s[3 * j];
            dst += V;
        }
    }
}

#if defined(BREVAK_X86_KERNELS)

// Every layout here repeats every 12 input bytes (four samples), so one
// 16-byte load and a byte shuffle make a block's output:
//   out[i] = (src[order[i]] & keep[i]) | (src[low[i]] >> 4)
// where low (DVD's 20 bits only) brings the later value's nibble beside
// the earlier one's. Blocks of 12 bytes become 12, or 10 with nibbles.
struct period12 {
    uint8_t order[16];
    uint8_t keep[16];
    uint8_t low[16];  // 0x80: none
    copy_fn rest;     // the plain packer, for the last blocks
};

#define BREVAK_NONE4 0x80, 0x80, 0x80, 0x80
#define BREVAK_NONE16 BREVAK_NONE4, BREVAK_NONE4, BREVAK_NONE4, BREVAK_NONE4
#define BREVAK_FF12 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
constexpr period12 bdav24_period{{2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, BREVAK_NONE4},
                                 {BREVAK_FF12, 0, 0, 0, 0},
                                 {BREVAK_NONE16},
                                 bdav_plain<false>};
constexpr period12 bdav20_period{
    {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, BREVAK_NONE4},
    {0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0},
    {BREVAK_NONE16},
    bdav_plain<true>};
// Mono: two groups of two values.
constexpr period12 dvd24_pairs_period{{2, 1, 5, 4, 0, 3, 8, 7, 11, 10, 6, 9, BREVAK_NONE4},
                                      {BREVAK_FF12, 0, 0, 0, 0},
                                      {BREVAK_NONE16},
                                      dvd_plain<2, false>};
constexpr period12 dvd20_pairs_period{
    {2, 1, 5, 4, 0, 8, 7, 11, 10, 6, 0x80, 0x80, BREVAK_NONE4},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0},
    {0x80, 0x80, 0x80, 0x80, 3, 0x80, 0x80, 0x80, 0x80, 9, 0x80, 0x80, BREVAK_NONE4},
    dvd_plain<2, true>};
// Two channels and more: one group of four values.
constexpr period12 dvd24_quads_period{{2, 1, 5, 4, 8, 7, 11, 10, 0, 3, 6, 9, BREVAK_NONE4},
                                      {BREVAK_FF12, 0, 0, 0, 0},
                                      {BREVAK_NONE16},
                                      dvd_plain<4, false>};
constexpr period12 dvd20_quads_period{
    {2, 1, 5, 4, 8, 7, 11, 10, 0, 6, 0x80, 0x80, BREVAK_NONE4},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0},
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 3, 9, 0x80, 0x80, BREVAK_NONE4},
    dvd_plain<4, true>};
#undef BREVAK_NONE4
#undef BREVAK_NONE16
#undef BREVAK_FF12

struct period_vectors {
    __m128i order, keep, low;
};

template <const period12 &P>
__attribute__((target("ssse3"))) period_vectors load_period() {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(P.order)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.keep)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.low))};
}

template <bool nibbles>
__attribute__((target("ssse3"))) inline void block_at(uint8_t *dst, const uint8_t *src,
                                                      const period_vectors &p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i out = _mm_and_si128(_mm_shuffle_epi8(v, p.order), p.keep);
    if constexpr (nibbles) {
        // A 16-bit shift moves the next byte's bits into the top nibble;
        // the mask clears them (and everything but the nibble places).
        const __m128i low = _mm_srli_epi16(_mm_shuffle_epi8(v, p.low), 4);
        out = _mm_or_si128(out, _mm_and_si128(low, _mm_set1_epi8(0x0F)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), out);
}

// Each 16-byte load and store covers a block and some bytes more, which
// the next block rewrites; so a vector step runs only while its store ends
// inside the output (for nibbles, two blocks must remain), and the plain
// packer does the rest. Prefetches at the packers' distances (kernel.h).
template <const period12 &P, bool nibbles>
__attribute__((target("ssse3"))) void period12_ssse3(uint8_t *dst, const uint8_t *src, size_t n) {
    constexpr size_t out_step = nibbles ? 10 : 12;
    constexpr size_t margin = nibbles ? 24 : 16;  // input left for one more block
    const period_vectors p = load_period<P>();
    prefetch_span_end(src, n);
    size_t in = 0, out = 0;
    for (; in + 36 + margin <= n; in += 48, out += 4 * out_step) {
        prefetch_at(src + in, nibbles ? nibble_prefetch_distance : pack_prefetch_distance);
        block_at<nibbles>(dst + out, src + in, p);
        block_at<nibbles>(dst + out + out_step, src + in + 12, p);
        block_at<nibbles>(dst + out + 2 * out_step, src + in + 24, p);
        block_at<nibbles>(dst + out + 3 * out_step, src + in + 36, p);
    }
    for (; in + margin <= n; in += 12, out += out_step) block_at<nibbles>(dst + out, src + in, p);
    P.rest(dst + out, src + in, n - in);
}

// Two blocks per 256-bit step, one in each lane (the shuffles work within
// a lane). Without nibbles one 32-byte load takes both blocks and a dword
// permute gives each lane its 12 bytes: a 16-byte load per block made
// twice the loads, most of them waiting on memory at once, where the core
// holds only so many; a second permute closes the gap between the lanes'
// outputs, and one store writes both (24 bytes, and 8 that the next step
// rewrites). DVD's nibbles measured faster with a load per block, and
// each lane's 10 bytes go out by a store of its own.
struct pair_vectors {
    __m256i spread, order, keep, low, close;
};

template <const period12 &P>
__attribute__((target("avx2"))) pair_vectors load_pairs() {
    const period_vectors p = load_period<P>();
    return {_mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6), _mm256_broadcastsi128_si256(p.order),
            _mm256_broadcastsi128_si256(p.keep), _mm256_broadcastsi128_si256(p.low),
            _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)};
}

template <bool nibbles>
__attribute__((target("avx2"))) inline void pair_at(uint8_t *dst, const uint8_t *src,
                                                    const pair_vectors &p) {
    if constexpr (nibbles) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 12)), 1);
        const __m256i high = _mm256_and_si256(_mm256_shuffle_epi8(v, p.order), p.keep);
        const __m256i low = _mm256_srli_epi16(_mm256_shuffle_epi8(v, p.low), 4);
        const __m256i out = _mm256_or_si256(high, _mm256_and_si256(low, _mm256_set1_epi8(0x0F)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(out));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 10), _mm256_extracti128_si256(out, 1));
    } else {
        const __m256i v = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)), p.spread);
        const __m256i out = _mm256_and_si256(_mm256_shuffle_epi8(v, p.order), p.keep);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst),
                            _mm256_permutevar8x32_epi32(out, p.close));
    }
}

// A step of two blocks reads and writes at most 32 bytes (26 with
// nibbles), so it runs while 36 bytes of input remain: three whole blocks.
// Without nibbles, steps of 192 bytes: three cache lines, a prefetch for
// each; with them, of 48 bytes and a prefetch, as measured best.
template <const period12 &P, bool nibbles>
__attribute__((target("avx2"))) void period12_avx2(uint8_t *dst, const uint8_t *src, size_t n) {
    constexpr size_t out_step = nibbles ? 10 : 12;
    constexpr size_t margin = nibbles ? 24 : 16;
    constexpr size_t pair_margin = 36;
    constexpr size_t step = nibbles ? 48 : 192;  // input bytes per turn of the first loop
    const pair_vectors p = load_pairs<P>();
    prefetch_span_end(src, n);
    size_t in = 0, out = 0;
    for (; in + step - 24 + pair_margin <= n; in += step, out += step / 12 * out_step) {
        for (size_t line = 0; line < step; line += 64)
            prefetch_at(src + in + line, nibbles ? nibble_prefetch_distance : pack_prefetch_distance);
        for (size_t k = 0; k < step / 24; ++k)
            pair_at<nibbles>(dst + out + 2 * k * out_step, src + in + 24 * k, p);
    }
    for (; in + pair_margin <= n; in += 24, out += 2 * out_step) pair_at<nibbles>(dst + out, src + in, p);
    const period_vectors single = load_period<P>();
    for (; in + margin <= n; in += 12, out += out_step) block_at<nibbles>(dst + out, src + in, single);
    P.rest(dst + out, src + in, n - in);
}

#define BREVAK_VECTOR(period, nibbles)                                                     \
    {.name = "ssse3", .copy = period12_ssse3<period, nibbles>, .needs = cpu_feature::ssse3}, \
    {.name = "avx2", .copy = period12_avx2<period, nibbles>, .needs = cpu_feature::avx2}
#else
#define BREVAK_VECTOR(period, nibbles)
#endif

#define BREVAK_PLAIN(fn) {.name = "plain", .copy = fn, .needs = cpu_feature::none}

// Each list from the plain kernel to the best one.
constexpr kernel bdav24_kernels[] = {BREVAK_PLAIN(bdav_plain<false>),
                                     BREVAK_VECTOR(bdav24_period, false)};
constexpr kernel bdav20_kernels[] = {BREVAK_PLAIN(bdav_plain<true>),
                                     BREVAK_VECTOR(bdav20_period, false)};
constexpr kernel dvd24_pair_kernels[] = {BREVAK_PLAIN((dvd_plain<2, false>)),
                                         BREVAK_VECTOR(dvd24_pairs_period, false)};
constexpr kernel dvd20_pair_kernels[] = {BREVAK_PLAIN((dvd_plain<2, true>)),
                                         BREVAK_VECTOR(dvd20_pairs_period, true)};
constexpr kernel dvd24_quad_kernels[] = {BREVAK_PLAIN((dvd_plain<4, false>)),
                                         BREVAK_VECTOR(dvd24_quads_period, false)};
constexpr kernel dvd20_quad_kernels[] = {BREVAK_PLAIN((dvd_plain<4, true>)),
                                         BREVAK_VECTOR(dvd20_quads_period, true)};
#undef BREVAK_VECTOR
#undef BREVAK_PLAIN

}  // namespace

std::span<const kernel> kernels24(layout24 layout, uint32_t channels) {
    const bool mono = channels == 1;
    switch (layout) {
    case layout24::bdav24: return bdav24_kernels;
    case layout24::bdav20: return bdav20_kernels;
    case layout24::dvd24: return mono ? std::span<const kernel>(dvd24_pair_kernels)
                                      : std::span<const kernel>(dvd24_quad_kernels);
    case layout24::dvd20: return mono ? std::span<const kernel>(dvd20_pair_kernels)
                                      : std::span<const kernel>(dvd20_quad_kernels);
    }
    return {};
}

}  // namespace brevak
