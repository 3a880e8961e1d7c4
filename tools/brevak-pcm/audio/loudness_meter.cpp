// SPDX-License-Identifier: MIT
#include "audio/loudness_meter.h"

#include <algorithm>
#include <cmath>

#include "audio/channel_layouts.h"

namespace brevak_tool {

// libebur128's weighting roles: LFE and pads count for nothing, back and
// side channels (and a back centre) as surround (+1.5 dB), the rest as
// front channels.
int loudness_role(uint32_t position) {
    switch (position) {
    case 0:
    case LFE: return EBUR128_UNUSED;
    case FR: return EBUR128_RIGHT;
    case FC: return EBUR128_CENTER;
    case BL:
    case SL:
    case BC: return EBUR128_LEFT_SURROUND;
    case BR:
    case SR: return EBUR128_RIGHT_SURROUND;
    default: return EBUR128_LEFT;
    }
}

namespace {

// A slot is handed on once it holds this much: the workers wake per slot,
// not per block, whatever the blocks' size. Memory: the slots, each up to
// this plus one block.
constexpr size_t slot_bytes = 512 * 1024;
constexpr size_t slots = 8;

int32_t wide_sample(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24);
}

// The true peak's share of threads, leaving a CPU for the encode and one
// for the gating state. The gating state costs about what the true peak of
// 0.4 channels does per channel (7.1: 2.6 s against 0.86 s a channel), so a
// thread takes a quarter of the channels' peaks and still ends before it.
unsigned peak_groups_for(uint32_t channels) {
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const uint32_t per_thread = std::max(1u, channels / 4);
    return std::min((channels + per_thread - 1) / per_thread, std::max(1u, cpus > 2 ? cpus - 2 : 1u));
}

}  // namespace

loudness_meter::loudness_meter(uint32_t channels, uint32_t sample_bytes)
    : channels_(channels), bytes_(sample_bytes), ring_(slots) {}

std::unique_ptr<loudness_meter> loudness_meter::create(const std::vector<uint32_t> &positions, uint32_t rate,
                                                       uint32_t sample_bytes, unsigned peak_groups) {
    const auto channels = static_cast<uint32_t>(positions.size());
    if (channels == 0) return nullptr;
    std::unique_ptr<loudness_meter> m(new loudness_meter(channels, sample_bytes));
    auto gate = std::make_unique<worker>();
    gate->count = channels;
    gate->state = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (gate->state == nullptr) return nullptr;
    for (uint32_t c = 0; c < channels; ++c) ebur128_set_channel(gate->state, c, loudness_role(positions[c]));
    m->workers_.push_back(std::move(gate));
    // The peak states' channels are all unused: libebur128 takes sample and
    // true peaks of every channel but then skips the K-weighting filter.
    const uint32_t groups = peak_groups != 0 ? std::min<uint32_t>(peak_groups, channels) : peak_groups_for(channels);
    for (uint32_t g = 0; g < groups; ++g) {
        auto w = std::make_unique<worker>();
        w->first = channels * g / groups;
        w->count = channels * (g + 1) / groups - w->first;
        w->state = ebur128_init(w->count, rate, EBUR128_MODE_TRUE_PEAK);
        if (w->state == nullptr) return nullptr;
        for (uint32_t c = 0; c < w->count; ++c) ebur128_set_channel(w->state, c, EBUR128_UNUSED);
        m->workers_.push_back(std::move(w));
    }
    for (auto &w : m->workers_) w->thread = std::thread([m = m.get(), w = w.get()] { m->run(*w); });
    return m;
}

loudness_meter::~loudness_meter() {
    finish();
    for (auto &w : workers_)
        if (w->state != nullptr) ebur128_destroy(&w->state);
}

void loudness_meter::add(const uint8_t *pcm, size_t n) {
    if (n == 0) return;
    if (!filling_) {
        // The slot is free once every worker has passed it.
        std::unique_lock lock(mutex_);
        taken_.wait(lock, [this] {
            uint64_t oldest = filled_;
            for (const auto &w : workers_) oldest = std::min(oldest, w->next);
            return filled_ - oldest < ring_.size();
        });
        filling_ = true;
        ring_[filled_ % ring_.size()].clear();
    }
    std::vector<uint8_t> &slot = ring_[filled_ % ring_.size()];
    slot.insert(slot.end(), pcm, pcm + n);
    if (slot.size() >= slot_bytes) publish();
}

void loudness_meter::publish() {
    {
        const std::lock_guard lock(mutex_);
        ++filled_;
        filling_ = false;
    }
    ready_.notify_all();
}

void loudness_meter::run(worker &w) {
    for (;;) {
        uint64_t seq = 0;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return w.next < filled_ || closed_; });
            if (w.next == filled_) return;
            seq = w.next;
        }
        measure(w, ring_[seq % ring_.size()]);
        {
            const std::lock_guard lock(mutex_);
            ++w.next;
        }
        taken_.notify_one();
    }
}

void loudness_meter::measure(worker &w, const std::vector<uint8_t> &slot) {
    const size_t frame = size_t{channels_} * bytes_;
    const size_t frames = slot.size() / frame;
    if (frames == 0) return;
    w.wide.resize(frames * w.count);
    int32_t *out = w.wide.data();
    const uint8_t *in = slot.data() + size_t{w.first} * bytes_;
    // Full scale 2^31 for both sizes, as libebur128's int input wants.
    for (size_t f = 0; f < frames; ++f, in += frame) {
        if (bytes_ == 2) {
            for (uint32_t c = 0; c < w.count; ++c)
                *out++ = static_cast<int32_t>(static_cast<int16_t>(in[2 * c] | in[2 * c + 1] << 8)) * 65536;
        } else {
            for (uint32_t c = 0; c < w.count; ++c) *out++ = wide_sample(in + 3 * c);
        }
    }
    ebur128_add_frames_int(w.state, w.wide.data(), frames);
}

void loudness_meter::finish() {
    if (finished_) return;
    finished_ = true;
    if (filling_) publish();
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
    for (auto &w : workers_)
        if (w->thread.joinable()) w->thread.join();
}

loudness loudness_meter::result() {
    finish();
    loudness l{};
    ebur128_loudness_global(workers_[0]->state, &l.integrated_lufs);
    ebur128_loudness_range(workers_[0]->state, &l.range_lu);
    double peak = 0;
    for (size_t i = 1; i < workers_.size(); ++i) {
        for (uint32_t c = 0; c < workers_[i]->count; ++c) {
            double tp = 0;
            ebur128_true_peak(workers_[i]->state, c, &tp);
            peak = std::max(peak, tp);
        }
    }
    l.true_peak_dbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    return l;
}

}  // namespace brevak_tool
