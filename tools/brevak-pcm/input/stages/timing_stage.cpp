// SPDX-License-Identifier: MIT
#include "input/stages/timing_stage.h"

#include <algorithm>

namespace brevak_tool {

timing_window timing_window::of(std::optional<int64_t> delay, std::optional<uint64_t> duration) {
    timing_window w;
    const int64_t d = delay.value_or(0);
    if (d >= 0)
        w.lead = static_cast<uint64_t>(d);
    else
        w.skip = static_cast<uint64_t>(-d);
    w.length = duration;
    return w;
}

std::optional<uint64_t> timing_window::frames(std::optional<uint64_t> upstream) const {
    if (length) return length;
    if (!upstream) return std::nullopt;
    return lead + (*upstream > skip ? *upstream - skip : 0);
}

long reader_bytes::next(const uint8_t **data) {
    const long n = r_.next(data);
    if (n < 0) error = r_.error;
    return n;
}

timing_stage::timing_stage(std::unique_ptr<byte_stage> in, timing_window w, size_t frame_bytes)
    : in_(std::move(in)), w_(w), frame_(frame_bytes),
      zeros_(std::max<size_t>(1, block_bytes / frame_bytes) * frame_bytes) {}

long timing_stage::silence(uint64_t frames, const uint8_t **data) {
    const uint64_t n = std::min<uint64_t>(frames, zeros_.size() / frame_);
    out_ += n;
    *data = zeros_.data();
    return static_cast<long>(n * frame_);
}

// Nothing past the length is read: the rest of the input is not wanted.
long timing_stage::next(const uint8_t **data) {
    const uint64_t left = w_.length ? *w_.length - out_ : UINT64_MAX;
    if (left == 0) return 0;
    if (out_ < w_.lead) return silence(std::min(w_.lead - out_, left), data);
    while (!in_end_) {
        const uint8_t *in = nullptr;
        const long n = in_->next(&in);
        if (n < 0) {
            error = in_->error;
            return -1;
        }
        if (n == 0) {
            in_end_ = true;
            break;
        }
        uint64_t frames = static_cast<uint64_t>(n) / frame_;
        const uint64_t drop = std::min(frames, w_.skip - dropped_);
        dropped_ += drop;
        frames = std::min(frames - drop, left);
        if (frames == 0) continue;
        out_ += frames;
        *data = in + drop * frame_;
        return static_cast<long>(frames * frame_);
    }
    if (!w_.length) return 0;
    const long n = silence(left, data);
    padded_ += static_cast<uint64_t>(n) / frame_;
    return n;
}

}  // namespace brevak_tool
