/* SPDX-License-Identifier: MIT */
// Times and ratios as the command line writes them, kept exact until the
// rate they are counted at is known: a count of sample frames, seconds as a
// fraction ("1.5s", "250ms", "01:02:03.500"), or video frames at a rate
// ("48@24000/1001"); and ratios P/Q ("25/24").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace brevak_tool {

// P/Q in lowest terms, both above 0.
struct ratio {
    uint64_t num = 1, den = 1;
    bool operator==(const ratio &) const = default;
};

// a * b / c to the nearest whole number (halves up), with no overflow on
// the way; the result must fit.
uint64_t scaled_round(uint64_t a, uint64_t b, uint64_t c);

// "25/24" or a whole number; empty with the reason in `why`.
std::optional<ratio> parse_ratio(const std::string &text, std::string &why);

struct time_value {
    bool samples = false;  // a count of sample frames (`count`), whatever the rate
    int64_t count = 0;     // sample frames; otherwise seconds * den
    uint64_t den = 1;
    bool operator==(const time_value &) const = default;
    // The sample frames it spans at `rate`, to the nearest one (halves away
    // from zero).
    int64_t frames_at(uint32_t rate) const;
};

// A whole number counts sample frames; seconds take a unit ("1.5s",
// "250ms") or the clock's HH:MM:SS[.fff]; N@RATE is the length of N video
// frames at RATE frames a second (a whole number or P/Q). A leading '-'
// makes any of them negative. Empty with the reason in `why`.
std::optional<time_value> parse_time(const std::string &text, std::string &why);

// START[:END] of --trim: two times, neither negative, split at the colon
// that leaves a time on both sides (a clock time holds two colons itself).
std::optional<std::pair<time_value, std::optional<time_value>>> parse_span(const std::string &text,
                                                                            std::string &why);

}  // namespace brevak_tool
