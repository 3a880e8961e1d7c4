// SPDX-License-Identifier: MIT
#include "input/stages/resampler.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/time_values.h"

namespace brevak_tool {
namespace {

// libsoxr caches its FFT tables for the whole process, filled on set-up and
// freed on the last delete; only some builds lock that cache (Debian's does
// through OpenMP), so set-ups and deletes on several threads take turns.
std::mutex soxr_lock;

}  // namespace

resampler::~resampler() {
    if (soxr_ == nullptr) return;
    const std::lock_guard<std::mutex> hold(soxr_lock);
    soxr_delete(soxr_);
}

bool resampler::start(uint64_t from, uint64_t to, uint32_t bits, std::optional<uint64_t> in_frames,
                      std::string &err) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(bits > 16 ? SOXR_VHQ : SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    {
        const std::lock_guard<std::mutex> hold(soxr_lock);
        soxr_ = soxr_create(static_cast<double>(from), static_cast<double>(to), channels_, &e, &io, &quality,
                            &runtime);
    }
    if (soxr_ == nullptr || e != nullptr) {
        err = std::string("cannot set up resampling: ") + (e != nullptr ? e : "unknown error");
        return false;
    }
    from_ = from;
    to_ = to;
    if (in_frames) target_ = scaled_round(*in_frames, to, from);
    return true;
}

// Input goes to libsoxr a piece at a time, never more than a small output
// room holds at the rate ratio: libsoxr's own buffers grow with the room it
// is offered, steeply at extreme ratios, so memory stays bounded by output
// frames whatever the ratio.
long resampler::next(const float **data) {
    const size_t ch = channels_;
    constexpr size_t step = 16384;
    out_.resize(room_ * ch);
    size_t filled = 0;
    while (filled < room_) {
        size_t cap = std::min(step, room_ - filled);
        if (target_) {
            if (produced_ + filled >= *target_) break;
            cap = static_cast<size_t>(std::min<uint64_t>(cap, *target_ - produced_ - filled));
        }
        float *dst = out_.data() + filled * ch;
        size_t done = 0;
        if (in_pos_ < in_frames_) {
            size_t used = 0;
            const soxr_error_t e = soxr_process(soxr_, in_data_ + in_pos_ * ch, in_frames_ - in_pos_,
                                                &used, dst, cap, &done);
            if (e != nullptr) return fail(e);
            in_pos_ += used;
        } else if (!in_end_) {
            if (pull() < 0) return -1;
        } else if (!drained_) {
            const soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, dst, cap, &done);
            if (e != nullptr) return fail(e);
            drained_ = done == 0;
        } else if (target_) {
            // The filter's delay can leave the tail a few frames short of
            // the length the input's length promises.
            done = cap;
            std::fill_n(dst, done * ch, 0.0f);
        } else {
            break;
        }
        filled += done;
    }
    if (filled == 0) return finish();
    produced_ += filled;
    *data = out_.data();
    return static_cast<long>(filled);
}

// The promised length is out: the rest of the input is still read.
long resampler::finish() {
    while (!in_end_)
        if (pull() < 0) return -1;
    return 0;
}

long resampler::pull() {
    const long n = in_.next(&in_data_);
    if (n < 0) {
        error = in_.error;
        return -1;
    }
    in_end_ = n == 0;
    in_frames_ = static_cast<size_t>(n);
    consumed_ += in_frames_;
    // An input of unknown length is known now.
    if (in_end_ && !target_) target_ = scaled_round(consumed_, to_, from_);
    in_pos_ = 0;
    return n;
}

long resampler::fail(soxr_error_t e) {
    error = std::string("resampling failed: ") + e;
    return -1;
}

}  // namespace brevak_tool
