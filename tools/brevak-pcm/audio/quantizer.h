/* SPDX-License-Identifier: MIT */
// Reduction of float samples (full scale 1.0) to integers of 16, 20 or 24
// bits: TPDF dither of one LSB peak at the target depth, or plain rounding,
// with clipping counted. The random source has a fixed seed, so the same
// input always gives the same bytes.
#pragma once

#include <cstdint>

namespace brevak_tool {

class quantizer {
public:
    quantizer(uint32_t bits, bool dither)
        : scale_(static_cast<float>(1u << (bits - 1))),
          max_(static_cast<int32_t>((1u << (bits - 1)) - 1)),
          min_(-static_cast<int32_t>(1u << (bits - 1))),
          hi_(static_cast<float>(max_) + 0.5f), lo_(static_cast<float>(min_) - 0.5f),
          dither_(dither) {}

    int32_t operator()(float x) {
        float y = x * scale_;
        if (dither_) y += tpdf();
        if (y >= hi_) {
            ++clipped_;
            return max_;
        }
        if (y < lo_) {
            ++clipped_;
            return min_;
        }
        if (y != y) return 0;  // NaN: silence
        // Round to nearest, ties to even, in the default rounding mode: past
        // 1.5 * 2^52 a double has no fraction bits, so the addition rounds.
        // (lrint would be a library call per sample: it may set errno.)
        constexpr double shifter = 6755399441055744.0;
        return static_cast<int32_t>((static_cast<double>(y) + shifter) - shifter);
    }

    uint64_t clipped() const { return clipped_; }

private:
    // The difference of two uniform values in [0, 1): triangular in (-1, 1),
    // mean zero, so the rounding error's mean and variance do not follow the
    // signal. Two 16-bit uniforms come from each half of a 64-bit draw.
    float tpdf() {
        if (spare_left_ == 0) {
            spare_ = next();
            spare_left_ = 2;
        }
        const uint32_t r = static_cast<uint32_t>(spare_);
        spare_ >>= 32;
        --spare_left_;
        const int32_t d = static_cast<int32_t>(r & 0xFFFF) - static_cast<int32_t>(r >> 16);
        return static_cast<float>(d) * (1.0f / 65536.0f);
    }

    // xorshift64*: fast, and plenty for dither.
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

    float scale_;
    int32_t max_, min_;
    float hi_, lo_;  // the values that round outside the range
    bool dither_;
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
    uint64_t spare_ = 0;
    int spare_left_ = 0;
    uint64_t clipped_ = 0;
};

}  // namespace brevak_tool
