// SPDX-License-Identifier: MIT
#include "audio/level_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "audio/channel_layouts.h"
#include "audio/cpu_features.h"

namespace brevak_tool {
namespace {

// libebur128's weighting roles: LFE and pads count for nothing, back and
// side channels (and a back centre) as surround (+1.5 dB), the rest as
// front channels.
int role_of(uint32_t position) {
    switch (position) {
    case 0:
    case LFE: return EBUR128_UNUSED;
    case FR: return EBUR128_RIGHT;
    case FC: return EBUR128_CENTER;
    case BL:
    case SL:
    case BC: return EBUR128_LEFT_SURROUND;
    case BR:
    case SR: return EBUR128_RIGHT_SURROUND;
    default: return EBUR128_LEFT;
    }
}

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
    : channels_(static_cast<uint32_t>(positions.size())), bytes_(sample_bytes) {
    if (!measure_loudness || channels_ == 0) return;
    state_ = ebur128_init(channels_, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (uint32_t c = 0; state_ != nullptr && c < channels_; ++c)
        ebur128_set_channel(state_, c, role_of(positions[c]));
}

level_meter::~level_meter() {
    if (state_ != nullptr) ebur128_destroy(&state_);
}

void level_meter::add(const uint8_t *pcm, size_t n) {
    const size_t values = n / bytes_;
    uint32_t peak = peak_;
    if (bytes_ == 2) {
        peak = peak16(pcm, values, peak);
        if (state_ != nullptr && values != 0) {
            wide_.resize(values);
            for (size_t i = 0; i < values; ++i)
                wide_[i] = static_cast<int32_t>(static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)) * 65536;
        }
    } else {
        if (state_ != nullptr) wide_.resize(values);
        for (size_t i = 0; i < values; ++i) {
            const int32_t v = wide_sample(pcm + 3 * i);  // full scale 2^31
            const auto a = static_cast<uint32_t>(std::abs(static_cast<int64_t>(v) >> 8));
            peak = a > peak ? a : peak;
            if (state_ != nullptr) wide_[i] = v;
        }
    }
    peak_ = peak;
    if (state_ != nullptr && values != 0) ebur128_add_frames_int(state_, wide_.data(), values / channels_);
}

std::optional<double> level_meter::peak_dbfs() const {
    if (peak_ == 0) return std::nullopt;
    const double full = bytes_ == 2 ? 32768.0 : 8388608.0;
    return 20 * std::log10(peak_ / full);
}

std::optional<loudness> level_meter::measured() const {
    if (state_ == nullptr) return std::nullopt;
    loudness l{};
    ebur128_loudness_global(state_, &l.integrated_lufs);
    ebur128_loudness_range(state_, &l.range_lu);
    double peak = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        double tp = 0;
        ebur128_true_peak(state_, c, &tp);
        peak = std::max(peak, tp);
    }
    l.true_peak_dbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    return l;
}

}  // namespace brevak_tool
