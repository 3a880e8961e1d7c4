/* SPDX-License-Identifier: MIT */
// The stage that places the output in time (--delay, --duration): silence
// first or the start cut, and the exact length, on the output's own bytes
// (the target's depth and order), so that what passes is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "input/readers/reader.h"
#include "input/stages/stage.h"

namespace brevak_tool {

// The output as `lead` frames of silence, then the upstream's frames from
// `skip` on; with a `length`, exactly that many frames in all: the rest cut,
// or silence to fill.
struct timing_window {
    uint64_t lead = 0, skip = 0;
    std::optional<uint64_t> length;
    // --delay (negative: the start cut) and --duration, in output frames.
    static timing_window of(std::optional<int64_t> delay, std::optional<uint64_t> duration);
    // The output's length for an upstream of `upstream` frames.
    std::optional<uint64_t> frames(std::optional<uint64_t> upstream) const;
};

// A reader's blocks as a byte stage, for a stage that follows the reader
// straight.
class reader_bytes final : public byte_stage {
public:
    explicit reader_bytes(block_reader &r) : r_(r) {}
    long next(const uint8_t **data) override;

private:
    block_reader &r_;
};

class timing_stage final : public byte_stage {
public:
    timing_stage(std::unique_ptr<byte_stage> in, timing_window w, size_t frame_bytes);
    long next(const uint8_t **data) override;
    // Silence added at the end to reach the length.
    uint64_t padded() const { return padded_; }

private:
    long silence(uint64_t frames, const uint8_t **data);

    std::unique_ptr<byte_stage> in_;
    timing_window w_;
    size_t frame_;
    uint64_t out_ = 0, dropped_ = 0, padded_ = 0;
    bool in_end_ = false;
    std::vector<uint8_t> zeros_;
};

}  // namespace brevak_tool
