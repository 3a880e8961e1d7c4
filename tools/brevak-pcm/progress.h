/* SPDX-License-Identifier: MIT */
// The progress line on a terminal: how much of the input is done, how
// fast, and how long is left where the length is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brevak_tool {

class progress_line {
public:
    explicit progress_line(bool on) : on_(on), start_(clock::now()), last_(start_) {}
    void update(uint64_t done, std::optional<uint64_t> total);
    void clear();

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    bool shown_ = false;
    clock::time_point start_;
    clock::time_point last_;
};

}  // namespace brevak_tool
