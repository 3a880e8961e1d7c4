// SPDX-License-Identifier: MIT
#include "input/stages/channel_mapper.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "audio/cpu_features.h"

namespace brevak_tool {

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
    if (cpu().ssse3 && widest <= 16) {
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

}  // namespace brevak_tool
