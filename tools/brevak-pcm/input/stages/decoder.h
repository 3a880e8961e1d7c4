/* SPDX-License-Identifier: MIT */
// The stage that turns any encoding a reader hands out into float.
#pragma once

#include <cstdint>
#include <vector>

#include "input/readers/reader.h"
#include "input/stages/stage.h"

namespace brevak_tool {

// The reader's samples as float, whatever their encoding.
class decoder final : public float_stage {
public:
    explicit decoder(block_reader &reader) : reader_(reader) {}
    long next(const float **data) override;
    // Float samples that were NaN or infinite, set to 0 before anything
    // else sees them (one NaN through the resampler silenced tens of
    // milliseconds of its channel).
    uint64_t nonfinite() const { return nonfinite_; }

private:
    block_reader &reader_;
    std::vector<float> floats_;
    uint64_t nonfinite_ = 0;
};

}  // namespace brevak_tool
