/* SPDX-License-Identifier: MIT */
// The stage that mixes channels into others (--remix): each output channel
// a sum of input channels, every gain 1 or 1/sqrt(2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/channel_layouts.h"
#include "input/stages/stage.h"

namespace brevak_tool {

// Each output channel's terms: an input channel and its gain.
struct remix_matrix {
    uint32_t in_channels = 0;
    std::vector<std::vector<std::pair<uint32_t, float>>> rows;
    // The same mix over channels picked from a wider input: input channel j
    // of this matrix is channel picks[j] of `channels`.
    remix_matrix through(const std::vector<int> &picks, uint32_t channels) const;
};

struct remix_plan {
    remix_matrix matrix;
    channel_layout to;  // the output's positions, in mask order
};

// PRESET (stereo, 5.1 or 7.1) for the layout `from`; empty with the reason
// in `why` when the preset has no rule for it.
std::optional<remix_plan> plan_remix(const std::string &preset, const channel_layout &from, std::string &why);

class remix_stage final : public float_stage {
public:
    remix_stage(float_stage &in, remix_matrix m) : in_(in), m_(std::move(m)) {}
    long next(const float **data) override;

private:
    float_stage &in_;
    remix_matrix m_;
    std::vector<float> out_;
};

}  // namespace brevak_tool
