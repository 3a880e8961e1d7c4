/* SPDX-License-Identifier: MIT */
// The stage that puts whole samples in the target's channel order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/channel_layouts.h"
#include "input/readers/reader.h"
#include "input/stages/stage.h"

namespace brevak_tool {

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

}  // namespace brevak_tool
