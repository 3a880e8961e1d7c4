// SPDX-License-Identifier: MIT
#include "input/readers/byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/paths.h"

namespace brevak_tool {

std::string mid_sample(const std::string &name, uint64_t bytes, uint32_t frame) {
    return input_name(name) + ": ends mid-sample: " + std::to_string(bytes) +
           " bytes of audio is not a whole number of " + std::to_string(frame) +
           "-byte sample frames";
}

std::string ends_early(const std::string &name, uint64_t announced, uint64_t held) {
    return input_name(name) + ": ends early: its header announces " + std::to_string(announced) +
           " bytes of audio, the input holds " + std::to_string(held);
}

byte_reader::byte_reader(std::unique_ptr<fd_input> in, std::string name, std::optional<uint64_t> limit,
                         const stream_facts &stream)
    : in_(std::move(in)), name_(std::move(name)), limit_(limit) {
    facts = stream;
    const uint32_t frame = facts.frame_bytes();
    buf_.resize(std::max<size_t>(frame, block_bytes / frame * frame));
}

long byte_reader::next(const uint8_t **data) {
    size_t want = buf_.size();
    if (limit_) want = static_cast<size_t>(std::min<uint64_t>(want, *limit_ - got_));
    if (want == 0) return 0;
    errno = 0;
    bool end = false;
    const long n = in_->read_some(buf_.data(), want, facts.frame_bytes(), end);
    if (n < 0) {
        error = input_name(name_) + ": read error: " + std::strerror(errno);
        return -1;
    }
    got_ += static_cast<uint64_t>(n);
    if (end) {
        if (limit_) {
            error = ends_early(name_, *limit_, got_);
            return -1;
        }
        if (got_ % facts.frame_bytes() != 0) {
            error = mid_sample(name_, got_, facts.frame_bytes());
            return -1;
        }
    }
    *data = buf_.data();
    return n;
}

}  // namespace brevak_tool
