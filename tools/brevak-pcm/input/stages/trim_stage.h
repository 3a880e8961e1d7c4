/* SPDX-License-Identifier: MIT */
// The stage that takes part of the input (--trim), on the reader's own
// bytes: the same encoding out, so trimmed PCM passes untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/readers/reader.h"

namespace brevak_tool {

// The reader's frames from `start` up to `end` (none: to the input's end),
// counted at the input's rate. What comes before is read and dropped (pipes
// cannot seek); nothing after `end` is read. An input that ends before
// either fails, since the part asked for is not there.
class trim_stage final : public block_reader {
public:
    trim_stage(block_reader &in, uint64_t start, std::optional<uint64_t> end, std::string name);
    long next(const uint8_t **data) override;
    uint64_t bytes_read() const override { return in_.bytes_read(); }

private:
    long short_input();

    block_reader &in_;
    uint64_t start_;
    std::optional<uint64_t> end_;
    std::string name_;
    uint64_t pos_ = 0;  // the input's frames read so far
    bool done_ = false;
};

}  // namespace brevak_tool
