/* SPDX-License-Identifier: MIT */
// The stages between a reader and the module, each with one job: a channel
// mapper that moves whole samples, a decoder to float, a resampler, and a
// quantizer stage that maps channels and reduces float to the target's
// depth. They work in blocks, so memory stays flat whatever the length.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/readers/reader.h"
#include "audio/channel_layouts.h"
#include "audio/quantizer.h"

namespace brevak_tool {

// Hands out interleaved bytes of whole sample frames: a reader's blocks or
// what a stage made of them. next: the bytes, 0 at the end, or -1 with
// error set; the data stay valid until the next call.
class byte_stage {
public:
    virtual ~byte_stage() = default;
    virtual long next(const uint8_t **data) = 0;
    std::string error;
};

// Hands out interleaved float samples (full scale 1.0). next: the sample
// frames, 0 at the end, or -1 with error set.
class float_stage {
public:
    virtual ~float_stage() = default;
    virtual long next(const float **data) = 0;
    std::string error;
};

// Same encoding, another order: whole samples moved by the plan (-1: a
// silent one).
// At copy speed: a byte shuffle per vector where frames fit 16 bytes,
// else a loop fixed at the sample width and channel count.
class channel_mapper final : public byte_stage {
public:
    using move_fn = void (*)(uint8_t *out, const uint8_t *in, size_t frames, size_t in_frame, const int *off);

    channel_mapper(block_reader &reader, channel_plan plan, uint32_t sample_bytes);
    long next(const uint8_t **data) override;

private:
    block_reader &reader_;
    channel_plan plan_;
    uint32_t bytes_;
    std::vector<int> offsets_;  // each output sample's byte offset in an input frame; -1: silence
    move_fn move_ = nullptr;
    size_t per_vector_ = 0;     // frames one shuffle moves; 0: no shuffle
    uint8_t order_[16] = {};
    std::vector<uint8_t> out_;
};

// The reader's samples as float, whatever their encoding.
class decoder final : public float_stage {
public:
    explicit decoder(block_reader &reader) : reader_(reader) {}
    long next(const float **data) override;
    // Float samples that were NaN or infinite, set to 0 before anything
    // else sees them (one NaN through the resampler silenced tens of
    // milliseconds of its channel).
    uint64_t nonfinite() const { return nonfinite_; }

private:
    block_reader &reader_;
    std::vector<float> floats_;
    uint64_t nonfinite_ = 0;
};

// libsoxr between two rates. The output's length is the input's at the new
// rate when the input's is known; the input is read to its end in any
// case, so that an input broken at its end fails as it would without.
class resampler final : public float_stage {
public:
    // `room`: the frames one output block holds.
    resampler(float_stage &in, uint32_t channels, size_t room) : in_(in), channels_(channels), room_(room) {}
    ~resampler() override;
    resampler(const resampler &) = delete;
    resampler &operator=(const resampler &) = delete;
    // Quality follows the target depth: very high above 16 bits.
    bool start(uint32_t from, uint32_t to, uint32_t bits, std::optional<uint64_t> in_frames,
               std::string &err);
    std::optional<uint64_t> frames() const { return target_; }
    long next(const float **data) override;

private:
    long finish();
    long pull();
    long fail(soxr_error_t e);

    float_stage &in_;
    uint32_t channels_;
    size_t room_;
    soxr_t soxr_ = nullptr;
    std::optional<uint64_t> target_;
    uint64_t produced_ = 0;
    const float *in_data_ = nullptr;
    size_t in_frames_ = 0, in_pos_ = 0;
    bool in_end_ = false, drained_ = false;
    std::vector<float> out_;
};

// Float frames in the input's order to samples of the target's depth
// (2 or 3 bytes, little-endian) in the target's order.
class quantizer_stage final : public byte_stage {
public:
    // `gain`: a linear factor applied before the reduction (1: none).
    quantizer_stage(float_stage &in, uint32_t in_channels, channel_plan plan, uint32_t bits, bool dither,
                    float gain = 1.0f)
        : in_(in), in_channels_(in_channels), plan_(std::move(plan)), bits_(bits),
          bytes_(bits == 16 ? 2 : 3), gain_(gain), quant_(bits, dither) {}
    long next(const uint8_t **data) override;
    uint64_t clipped() const { return quant_.clipped(); }

private:
    void reduce(const float *in, size_t frames);

    float_stage &in_;
    uint32_t in_channels_;
    channel_plan plan_;
    uint32_t bits_, bytes_;
    float gain_;
    quantizer quant_;
    std::vector<uint8_t> out_;
    std::vector<float> gained_;
};

}  // namespace brevak_tool
