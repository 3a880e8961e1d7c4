// SPDX-License-Identifier: MIT
#include "input/stages/trim_stage.h"

#include <algorithm>
#include <cstdio>

namespace brevak_tool {

trim_stage::trim_stage(block_reader &in, uint64_t start, std::optional<uint64_t> end, std::string name)
    : in_(in), start_(start), end_(end), name_(std::move(name)) {
    facts = in.facts;
    // An input of unknown length that ends before `end` fails: the part is
    // known to be that long.
    if (in.facts.frames || end_) {
        const uint64_t last = std::min(in.facts.frames.value_or(UINT64_MAX), end_.value_or(UINT64_MAX));
        facts.frames = last > start_ ? last - start_ : 0;
    }
}

long trim_stage::next(const uint8_t **data) {
    const size_t frame = facts.frame_bytes();
    while (!done_) {
        const uint8_t *in = nullptr;
        const long n = in_.next(&in);
        if (n < 0) {
            error = in_.error;
            return -1;
        }
        if (n == 0) return short_input();
        const uint64_t first = pos_, last = pos_ + static_cast<uint64_t>(n) / frame;
        pos_ = last;
        const uint64_t lo = std::max(first, start_), hi = std::min(last, end_.value_or(UINT64_MAX));
        done_ = end_ && last >= *end_;
        if (hi > lo) {
            *data = in + (lo - first) * frame;
            return static_cast<long>((hi - lo) * frame);
        }
    }
    return 0;
}

long trim_stage::short_input() {
    done_ = true;
    if (pos_ > start_ && !end_) return 0;
    char at[64];
    std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(pos_) / facts.rate);
    error = name_ + ": the input ends at sample frame " + std::to_string(pos_) + " (" + at + "), before --trim's " +
            (pos_ <= start_ ? "start" : "end");
    return -1;
}

}  // namespace brevak_tool
