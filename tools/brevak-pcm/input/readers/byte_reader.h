/* SPDX-License-Identifier: MIT */
// WAV data or raw PCM, read with read(2) into one buffer that is handed out
// as it is. A length that is known is checked at the end, so a pipe that
// stops short fails exactly as a file that does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

class byte_reader final : public block_reader {
public:
    // `limit`: the bytes the header announces, all of which must come.
    byte_reader(std::unique_ptr<fd_input> in, std::string name, std::optional<uint64_t> limit,
                const stream_facts &facts);
    long next(const uint8_t **data) override;
    uint64_t bytes_read() const override { return got_; }

private:
    std::unique_ptr<fd_input> in_;
    std::string name_;
    std::optional<uint64_t> limit_;
    uint64_t got_ = 0;
    std::vector<uint8_t> buf_;
};

// The messages for an input that is not a whole number of sample frames,
// and for one that holds less than its header announces.
std::string mid_sample(const std::string &name, uint64_t bytes, uint32_t frame);
std::string ends_early(const std::string &name, uint64_t announced, uint64_t held);

}  // namespace brevak_tool
