// SPDX-License-Identifier: MIT
#include "audio/level_meter.h"

#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "audio/cpu_features.h"

namespace brevak_tool {
namespace {

int32_t wide_sample(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24);
}

// The largest |sample| of 16-bit PCM (32768 for -32768).
uint32_t peak16_plain(const uint8_t *p, size_t values, uint32_t peak) {
    for (size_t i = 0; i < values; ++i) {
        const auto v = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
        const auto a = static_cast<uint32_t>(std::abs(static_cast<int32_t>(v)));
        peak = a > peak ? a : peak;
    }
    return peak;
}

#if defined(__x86_64__) || defined(__i386__)
// At memory speed: the scan must not slow a run that copies at GB/s.
// abs(-32768) stays 0x8000, which the unsigned maximum reads as 32768.
__attribute__((target("avx2"))) uint32_t peak16_avx2(const uint8_t *p, size_t values, uint32_t peak) {
    __m256i m0 = _mm256_setzero_si256(), m1 = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= values; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2 * i + 32));
        m0 = _mm256_max_epu16(m0, _mm256_abs_epi16(a));
        m1 = _mm256_max_epu16(m1, _mm256_abs_epi16(b));
    }
    alignas(32) uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), _mm256_max_epu16(m0, m1));
    for (const uint16_t l : lanes) peak = l > peak ? l : peak;
    return peak16_plain(p + 2 * i, values - i, peak);
}

#endif

uint32_t peak16(const uint8_t *p, size_t values, uint32_t peak) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu().avx2) return peak16_avx2(p, values, peak);
#endif
    return peak16_plain(p, values, peak);
}

}  // namespace

level_meter::level_meter(const std::vector<uint32_t> &positions, uint32_t rate, uint32_t sample_bytes,
                         bool measure_loudness)
    : bytes_(sample_bytes) {
    if (measure_loudness) loudness_ = loudness_meter::create(positions, rate, sample_bytes);
}

level_meter::~level_meter() = default;

void level_meter::add(const uint8_t *pcm, size_t n) {
    const size_t values = n / bytes_;
    uint32_t peak = peak_;
    if (bytes_ == 2) {
        peak = peak16(pcm, values, peak);
    } else {
        for (size_t i = 0; i < values; ++i) {
            const int32_t v = wide_sample(pcm + 3 * i);  // full scale 2^31
            const auto a = static_cast<uint32_t>(std::abs(static_cast<int64_t>(v) >> 8));
            peak = a > peak ? a : peak;
        }
    }
    peak_ = peak;
    if (loudness_) loudness_->add(pcm, n);
}

std::optional<double> level_meter::peak_dbfs() const {
    if (peak_ == 0) return std::nullopt;
    const double full = bytes_ == 2 ? 32768.0 : 8388608.0;
    return 20 * std::log10(peak_ / full);
}

std::optional<loudness> level_meter::measured() const {
    if (!loudness_) return std::nullopt;
    return loudness_->result();
}

}  // namespace brevak_tool
