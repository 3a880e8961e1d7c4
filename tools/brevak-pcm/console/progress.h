/* SPDX-License-Identifier: MIT */
// The progress line on a terminal: how much of the audio is done (and of
// how much, where the length is known), as audio time, and how many times
// real time the run goes. The first line comes with the first block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace brevak_tool {

// Audio time as h:mm:ss.s, or m:ss.s below an hour.
void format_audio_time(char *out, size_t n, double seconds);

class progress_line {
public:
    explicit progress_line(bool on) : on_(on), start_(clock::now()), last_(start_) {}
    // Seconds of audio done, and in all.
    void update(double done, std::optional<double> total);
    void clear();

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    bool shown_ = false;
    clock::time_point start_;
    clock::time_point last_;
};

}  // namespace brevak_tool
