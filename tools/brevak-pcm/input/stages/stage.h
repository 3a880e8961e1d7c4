/* SPDX-License-Identifier: MIT */
// What the stages between a reader and the module share: each hands out
// blocks, so memory stays flat whatever the length.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace brevak_tool
