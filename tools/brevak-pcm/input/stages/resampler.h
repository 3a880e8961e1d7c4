/* SPDX-License-Identifier: MIT */
// The stage that changes the rate, through libsoxr.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/stages/stage.h"

namespace brevak_tool {

// libsoxr between two rates. The output's length is the input's at the new
// rate, rounded to the nearest frame (known from the start when the
// input's length is, else once it ends); the input is read to its end in
// any case, so that an input broken at its end fails as it would without.
class resampler final : public float_stage {
public:
    // `room`: the frames one output block holds.
    resampler(float_stage &in, uint32_t channels, size_t room) : in_(in), channels_(channels), room_(room) {}
    ~resampler() override;
    resampler(const resampler &) = delete;
    resampler &operator=(const resampler &) = delete;
    // Quality follows the target depth: very high above 16 bits. The rates
    // are whole numbers in any unit: --speed makes them the input's rate
    // times P and the output's times Q.
    bool start(uint64_t from, uint64_t to, uint32_t bits, std::optional<uint64_t> in_frames,
               std::string &err);
    std::optional<uint64_t> frames() const { return target_; }
    long next(const float **data) override;

private:
    long finish();
    long pull();
    long fail(soxr_error_t e);

    float_stage &in_;
    uint32_t channels_;
    size_t room_;
    soxr_t soxr_ = nullptr;
    uint64_t from_ = 1, to_ = 1;
    std::optional<uint64_t> target_;
    uint64_t produced_ = 0, consumed_ = 0;
    const float *in_data_ = nullptr;
    size_t in_frames_ = 0, in_pos_ = 0;
    bool in_end_ = false, drained_ = false;
    std::vector<float> out_;
};

}  // namespace brevak_tool
