/* SPDX-License-Identifier: MIT */
// --normalize: a first pass over the input through the same chain the real
// pass builds, measuring what would be reduced (integrated loudness and true
// peak, through libebur128, as the level meter weighs the channels); then
// the one gain that brings the loudness to the target, lowered where the
// true peak would pass the ceiling. No limiter: the sound keeps its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/channel_layouts.h"
#include "input/readers/request.h"
#include "input/stages/conform.h"
#include "input/stages/float_chain.h"
#include "input/stages/timing_stage.h"

namespace brevak_tool {

// How the real pass will be built: what the first one rebuilds.
struct measure_plan {
    std::optional<std::pair<uint64_t, std::optional<uint64_t>>> trim;  // input frames
    std::optional<remix_matrix> remix;
    std::optional<rate_step> step;
    uint32_t bits = 16;
    size_t room = 1;
    channel_plan channels;            // output channel c is chain channel channels.from[c] (-1: silence)
    std::vector<uint32_t> positions;  // the output's
    uint32_t rate = 0;                // the output's
    timing_window window;
};

// Reads the input `r` names once more through that chain; sets what was
// measured and the gain in `facts` (its target and ceiling set). False
// with `error` when it cannot be read or holds nothing to measure.
bool measure_for_normalize(const input_request &r, const measure_plan &m, normalize_facts &facts,
                           std::string &error);

// The note for a gain that the ceiling set.
std::string ceiling_note(const normalize_facts &facts);

}  // namespace brevak_tool
