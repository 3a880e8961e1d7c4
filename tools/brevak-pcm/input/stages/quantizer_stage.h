/* SPDX-License-Identifier: MIT */
// The stage that maps float channels and reduces them to the target's depth.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "audio/channel_layouts.h"
#include "audio/quantizer.h"
#include "input/stages/stage.h"

namespace brevak_tool {

// Float frames in the input's order to samples of the target's depth
// (2 or 3 bytes, little-endian) in the target's order.
class quantizer_stage final : public byte_stage {
public:
    // `gain`: a linear factor applied before the reduction (1: none).
    quantizer_stage(float_stage &in, uint32_t in_channels, channel_plan plan, uint32_t bits, bool dither,
                    float gain = 1.0f)
        : in_(in), in_channels_(in_channels), plan_(std::move(plan)), bits_(bits),
          bytes_(bits == 16 ? 2 : 3), gain_(gain), quant_(bits, dither) {}
    long next(const uint8_t **data) override;
    uint64_t clipped() const { return quant_.clipped(); }

private:
    void reduce(const float *in, size_t frames);

    float_stage &in_;
    uint32_t in_channels_;
    channel_plan plan_;
    uint32_t bits_, bytes_;
    float gain_;
    quantizer quant_;
    std::vector<uint8_t> out_;
    std::vector<float> gained_;
};

}  // namespace brevak_tool
