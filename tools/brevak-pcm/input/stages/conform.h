/* SPDX-License-Identifier: MIT */
// What the stages that conform the audio to the picture did, for the
// report and the messages: each set only when its option was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/channel_layouts.h"
#include "base/time_values.h"
#include "input/readers/request.h"
#include "input/stages/float_chain.h"
#include "input/stages/timing_stage.h"

namespace brevak_tool {

struct normalize_facts {
    double target_lufs = 0, ceiling_dbtp = 0;
    // Of the output before the gain; unset where nothing was measured (check).
    std::optional<double> measured_lufs, measured_true_peak_dbtp;
    std::optional<double> gain_db;
    bool limited = false;  // the true-peak ceiling set the gain, not the target
};

struct conform_facts {
    uint32_t input_rate = 0, output_rate = 0;
    std::optional<ratio> speed;
    std::optional<uint64_t> trim_start, trim_end;  // input frames
    std::optional<int64_t> delay;                  // output frames; negative: cut from the start
    std::optional<uint64_t> duration;              // output frames
    uint64_t padded = 0;                           // silence added at the end to reach the duration
    std::string remix, remix_from, remix_to;       // the preset and the layouts it went between
    std::vector<uint32_t> channels_from;
    std::optional<normalize_facts> normalize;
    std::vector<std::string> notes;  // said before the audio
};

// --channels-from as indices from 0; empty with the reason in `why` for a
// channel the input does not have.
std::optional<std::vector<int>> channel_picks(const std::vector<uint32_t> &numbers, uint32_t channels,
                                              std::string &why);

// A plan over picked channels as the same plan over the input's.
void through_picks(channel_plan &plan, const std::vector<int> &picks);

// Where the output's frames come from in time.
struct timing_plan {
    std::optional<std::pair<uint64_t, std::optional<uint64_t>>> trim;  // input frames: start, end
    std::optional<timing_window> window;                               // none: as they come
};

// --trim at the input's rate (`in_frames`: its length when known), --delay
// and --duration at the output's (`step`: the resampling between them);
// false with the reason in `why` for a part the input does not have, or a
// length below one frame. Records what it planned in `facts`.
bool plan_timing(const input_request &r, uint32_t in_rate, std::optional<uint64_t> in_frames,
                 const std::optional<rate_step> &step, timing_plan &t, conform_facts &facts, std::string &why);

// Whether --normalize can read the input a second time: a regular file
// named as such (not standard input, a pipe or a device).
bool rereadable(const std::string &name, std::string &why);

}  // namespace brevak_tool
