// SPDX-License-Identifier: MIT
#include "input/stages/stages.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brevak_tool {
namespace {

// libsoxr caches its FFT tables for the whole process, filled on set-up and
// freed on the last delete; only some builds lock that cache (Debian's does
// through OpenMP), so set-ups and deletes on several threads take turns.
std::mutex soxr_lock;

inline float sample_at(const uint8_t *p, sample_kind k) {
    switch (k) {
    case sample_kind::s16: return static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) * (1.0f / 32768);
    case sample_kind::s24: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                               static_cast<uint32_t>(p[1]) << 16 |
                                               static_cast<uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608);
    }
    case sample_kind::s32: {
        const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
    }
    case sample_kind::f32: {
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return std::bit_cast<float>(u);
    }
    case sample_kind::f64: {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
        return static_cast<float>(std::bit_cast<double>(u));
    }
    }
    return 0;
}

template <sample_kind k> void decode_as(const uint8_t *in, size_t n, float *out) {
    for (size_t i = 0; i < n; ++i, in += kind_bytes(k)) out[i] = sample_at(in, k);
}

}  // namespace

// ---------------------------------------------------------------- channel_mapper

namespace {

// Whole samples of B bytes, C of them a frame out; off: each one's byte
// offset in the input frame, -1 for silence.
template <uint32_t B, size_t C>
void move_samples(uint8_t *o, const uint8_t *in, size_t frames, size_t in_frame, const int *off) {
    for (size_t f = 0; f < frames; ++f, in += in_frame)
        for (size_t c = 0; c < C; ++c, o += B) {
            if (off[c] < 0)
                std::memset(o, 0, B);
            else
                std::memcpy(o, in + off[c], B);
        }
}

template <uint32_t B>
channel_mapper::move_fn mover(size_t channels) {
    static constexpr channel_mapper::move_fn table[] = {
        move_samples<B, 1>, move_samples<B, 2>, move_samples<B, 3>, move_samples<B, 4>,
        move_samples<B, 5>, move_samples<B, 6>, move_samples<B, 7>, move_samples<B, 8>};
    return channels >= 1 && channels <= 8 ? table[channels - 1] : nullptr;
}

// Any count: the plain loop.
void move_any(uint8_t *o, const uint8_t *in, size_t frames, size_t in_frame, const int *off, size_t out_ch,
              uint32_t bytes) {
    for (size_t f = 0; f < frames; ++f, in += in_frame)
        for (size_t c = 0; c < out_ch; ++c, o += bytes) {
            if (off[c] < 0)
                std::memset(o, 0, bytes);
            else
                std::memcpy(o, in + off[c], bytes);
        }
}

#if defined(__x86_64__) || defined(__i386__)
bool has_ssse3() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return yes;
}

// Frames that fit 16 bytes in and out: one byte shuffle moves `per` of
// them. Each store writes past its frames into bytes the next one (or the
// plain loop) rewrites; the output has 16 bytes to spare.
__attribute__((target("ssse3"))) size_t shuffle_frames(uint8_t *o, const uint8_t *in, size_t frames,
                                                       const uint8_t *order, size_t per, size_t in_step,
                                                       size_t out_step, size_t in_bytes) {
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(order));
    size_t f = 0, at = 0;
    for (; f + per <= frames && at + 16 <= in_bytes; f += per, at += in_step, o += out_step) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(v, mask));
    }
    return f;
}
#endif

}  // namespace

channel_mapper::channel_mapper(block_reader &reader, channel_plan plan, uint32_t sample_bytes)
    : reader_(reader), plan_(std::move(plan)), bytes_(sample_bytes) {
    for (const int from : plan_.from) offsets_.push_back(from < 0 ? -1 : from * static_cast<int>(bytes_));
    const size_t out_ch = plan_.from.size();
    move_ = bytes_ == 2 ? mover<2>(out_ch) : bytes_ == 3 ? mover<3>(out_ch) : nullptr;
#if defined(__x86_64__) || defined(__i386__)
    const size_t in_frame = reader_.facts.frame_bytes(), out_frame = out_ch * bytes_;
    const size_t widest = std::max(in_frame, out_frame);
    if (has_ssse3() && widest <= 16) {
        per_vector_ = 16 / widest;
        std::fill(std::begin(order_), std::end(order_), uint8_t{0x80});
        for (size_t j = 0; j < per_vector_; ++j)
            for (size_t c = 0; c < out_ch; ++c)
                for (size_t b = 0; b < bytes_; ++b)
                    if (offsets_[c] >= 0)
                        order_[j * out_frame + c * bytes_ + b] =
                            static_cast<uint8_t>(j * in_frame + static_cast<size_t>(offsets_[c]) + b);
    }
#endif
}

long channel_mapper::next(const uint8_t **data) {
    const uint8_t *in = nullptr;
    const long n = reader_.next(&in);
    if (n <= 0) {
        if (n < 0) error = reader_.error;
        return n;
    }
    const size_t in_frame = reader_.facts.frame_bytes(), out_ch = plan_.from.size();
    const size_t out_frame = out_ch * bytes_;
    const size_t frames = static_cast<size_t>(n) / in_frame;
    out_.resize(frames * out_frame + 16);
    uint8_t *o = out_.data();
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (per_vector_ != 0)
        done = shuffle_frames(o, in, frames, order_, per_vector_, per_vector_ * in_frame,
                              per_vector_ * out_frame, static_cast<size_t>(n));
#endif
    o += done * out_frame;
    in += done * in_frame;
    if (move_ != nullptr)
        move_(o, in, frames - done, in_frame, offsets_.data());
    else
        move_any(o, in, frames - done, in_frame, offsets_.data(), out_ch, bytes_);
    *data = out_.data();
    return static_cast<long>(frames * out_frame);
}

// ---------------------------------------------------------------- decoder

long decoder::next(const float **data) {
    const uint8_t *in = nullptr;
    const long n = reader_.next(&in);
    if (n < 0) {
        error = reader_.error;
        return -1;
    }
    const size_t frames = static_cast<size_t>(n) / reader_.facts.frame_bytes();
    const size_t values = frames * reader_.facts.channels;
    floats_.resize(values);
    switch (reader_.facts.kind) {
    case sample_kind::s16: decode_as<sample_kind::s16>(in, values, floats_.data()); break;
    case sample_kind::s24: decode_as<sample_kind::s24>(in, values, floats_.data()); break;
    case sample_kind::s32: decode_as<sample_kind::s32>(in, values, floats_.data()); break;
    case sample_kind::f32: decode_as<sample_kind::f32>(in, values, floats_.data()); break;
    case sample_kind::f64: decode_as<sample_kind::f64>(in, values, floats_.data()); break;
    }
    if (reader_.facts.kind == sample_kind::f32 || reader_.facts.kind == sample_kind::f64)
        for (float &v : floats_)
            if (!std::isfinite(v)) {
                v = 0;
                ++nonfinite_;
            }
    *data = floats_.data();
    return static_cast<long>(frames);
}

// ---------------------------------------------------------------- resampler

resampler::~resampler() {
    if (soxr_ == nullptr) return;
    const std::lock_guard<std::mutex> hold(soxr_lock);
    soxr_delete(soxr_);
}

bool resampler::start(uint32_t from, uint32_t to, uint32_t bits, std::optional<uint64_t> in_frames,
                      std::string &err) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(bits > 16 ? SOXR_VHQ : SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    {
        const std::lock_guard<std::mutex> hold(soxr_lock);
        soxr_ = soxr_create(from, to, channels_, &e, &io, &quality, &runtime);
    }
    if (soxr_ == nullptr || e != nullptr) {
        err = std::string("cannot set up resampling: ") + (e != nullptr ? e : "unknown error");
        return false;
    }
    if (in_frames) target_ = (*in_frames * to + from / 2) / from;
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
            const uint64_t left = *target_ - produced_ - filled;
            if (left == 0) break;
            cap = static_cast<size_t>(std::min<uint64_t>(cap, left));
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
    in_pos_ = 0;
    return n;
}

long resampler::fail(soxr_error_t e) {
    error = std::string("resampling failed: ") + e;
    return -1;
}

// ---------------------------------------------------------------- quantizer_stage

long quantizer_stage::next(const uint8_t **data) {
    const float *in = nullptr;
    const long frames = in_.next(&in);
    if (frames <= 0) {
        if (frames < 0) error = in_.error;
        return frames;
    }
    if (gain_ != 1.0f) {
        const size_t n = static_cast<size_t>(frames) * in_channels_;
        gained_.resize(n);
        for (size_t i = 0; i < n; ++i) gained_[i] = in[i] * gain_;
        in = gained_.data();
    }
    reduce(in, static_cast<size_t>(frames));
    *data = out_.data();
    return static_cast<long>(static_cast<size_t>(frames) * plan_.from.size() * bytes_);
}

void quantizer_stage::reduce(const float *in, size_t frames) {
    const size_t in_ch = in_channels_, out_ch = plan_.from.size();
    out_.resize(frames * out_ch * bytes_);
    uint8_t *o = out_.data();
    const int shift = bits_ == 20 ? 4 : 0;
    // A local copy keeps the random state in registers: stores through the
    // byte pointer could otherwise alias it.
    quantizer q = quant_;
    if (bytes_ == 2 && plan_.identity(static_cast<uint32_t>(in_ch))) {
        for (size_t i = 0; i < frames * in_ch; ++i, o += 2) {
            const auto v = static_cast<uint32_t>(q(in[i]));
            o[0] = static_cast<uint8_t>(v);
            o[1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (size_t f = 0; f < frames; ++f, in += in_ch)
            for (size_t c = 0; c < out_ch; ++c) {
                const int from = plan_.from[c];
                const auto v = static_cast<uint32_t>(from < 0 ? 0 : q(in[from]) * (1 << shift));
                *o++ = static_cast<uint8_t>(v);
                *o++ = static_cast<uint8_t>(v >> 8);
                if (bytes_ == 3) *o++ = static_cast<uint8_t>(v >> 16);
            }
    }
    quant_ = q;
}

}  // namespace brevak_tool
