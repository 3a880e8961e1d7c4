// SPDX-License-Identifier: MIT
#include "input/stages/float_chain.h"

#include <numeric>

namespace brevak_tool {

std::optional<rate_step> rate_step_for(uint32_t in_rate, std::optional<uint32_t> resample,
                                       std::optional<ratio> speed) {
    const uint32_t out = resample.value_or(in_rate);
    const ratio s = speed.value_or(ratio{});
    if (s == ratio{} && out == in_rate) return std::nullopt;
    // Played s times faster, the input's rate is in_rate * s: a step from
    // in_rate * P to out * Q.
    uint64_t from = uint64_t{in_rate} * s.num, to = uint64_t{out} * s.den;
    const uint64_t g = std::gcd(from, to);
    return rate_step{from / g, to / g, out};
}

float_chain::float_chain(block_reader &reader, const std::optional<remix_matrix> &remix, bool resampling,
                         size_t room)
    : reader_(reader), decoder_(reader), out_(&decoder_), channels_(reader.facts.channels) {
    if (remix) {
        remix_ = std::make_unique<remix_stage>(*out_, *remix);
        out_ = remix_.get();
        channels_ = static_cast<uint32_t>(remix->rows.size());
    }
    if (resampling) {
        resampler_ = std::make_unique<resampler>(*out_, channels_, room);
        out_ = resampler_.get();
    }
}

bool float_chain::start(const rate_step &step, uint32_t bits, std::string &err) {
    return resampler_->start(step.from, step.to, bits, reader_.facts.frames, err);
}

}  // namespace brevak_tool
