/* SPDX-License-Identifier: MIT */
// The float part of the pipeline: the reader's samples as float, then the
// remix and the one resampling step (--resample and --speed together)
// where they are asked for. The normaliser's first pass builds the same
// chain, so that it measures what the real pass reduces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/time_values.h"
#include "input/readers/reader.h"
#include "input/stages/decoder.h"
#include "input/stages/remix_stage.h"
#include "input/stages/resampler.h"

namespace brevak_tool {

// libsoxr's rates for one step: from `in_rate` played `speed` times faster
// to `out_rate`, in lowest terms.
struct rate_step {
    uint64_t from = 1, to = 1;
    uint32_t out_rate = 0;
};

// The step, or none when the rate stays and nothing speeds up.
std::optional<rate_step> rate_step_for(uint32_t in_rate, std::optional<uint32_t> resample,
                                       std::optional<ratio> speed);

class float_chain {
public:
    // `room`: the frames of one output block.
    float_chain(block_reader &reader, const std::optional<remix_matrix> &remix, bool resampling, size_t room);
    bool start(const rate_step &step, uint32_t bits, std::string &err);
    float_stage &out() { return *out_; }
    uint32_t channels() const { return channels_; }
    // Frames to come, when known: after the resampler, its promise.
    std::optional<uint64_t> frames() const { return resampler_ ? resampler_->frames() : reader_.facts.frames; }
    uint64_t nonfinite() const { return decoder_.nonfinite(); }

private:
    block_reader &reader_;
    decoder decoder_;
    std::unique_ptr<remix_stage> remix_;
    std::unique_ptr<resampler> resampler_;
    float_stage *out_;
    uint32_t channels_;
};

}  // namespace brevak_tool
