/* SPDX-License-Identifier: MIT */
// What the command asks of its input: where it is, how to read it, and what
// the module must be handed (depth, rate, channels). The readers, the stages
// and the audio source all read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time_values.h"

namespace brevak_tool {

// Conforming the audio to the picture (input/stages/conform.h): each unset
// leaves the sound as it is.
struct conform_request {
    std::optional<ratio> speed;            // --speed: played this much faster, pitch following
    std::optional<time_value> delay;       // --delay: silence first, or the start cut (negative)
    std::optional<time_value> trim_start;  // --trim START[:END]: the part of the input taken
    std::optional<time_value> trim_end;
    std::optional<time_value> duration;    // --duration: the output's exact length
    std::vector<uint32_t> channels_from;   // --channels-from: input channels by number, from 1
    std::string remix;                     // --remix PRESET
    std::optional<double> normalize_lufs;  // --normalize: integrated loudness to reach
    double true_peak_dbtp = -1;            // --true-peak: the ceiling --normalize keeps
};

// A container's audio stream: the N-th (from 0), or the one in LANG;
// neither: the one ffmpeg would take.
struct stream_choice {
    std::optional<uint32_t> number;
    std::string language;
};

struct input_request {
    std::string name;  // a path, or "-" for standard input
    bool raw = false;  // headerless little-endian PCM at `bits` (16: 2 bytes, 20/24: 3 bytes)
    uint32_t raw_rate = 0, raw_channels = 0;
    bool convert = false;  // accept encodings other than PCM at the target depth
    uint32_t bits = 16;    // depth handed to the module: 16, 20 or 24
    bool dither = true;    // TPDF dither at the target's LSB when reducing; false: plain rounding
    std::optional<uint32_t> resample_rate;
    std::string layout;          // --layout NAME; empty: from the file, else the WAV default for the count
    bool bdav = false;           // target is BDAV: every 5.1 variant to L R C Ls Rs LFE, mono to stereo
    bool keep_channels = false;  // expert: hand channels over untouched
    double gain_db = 0;          // --gain: applied before the reduction (and the clip count)
    bool first_block_only = false;  // check: a pipe copied for libsndfile is copied only so far
    conform_request conform;  // --speed, --trim, --remix, --normalize, ...
    stream_choice audio;  // --audio-stream, --language
    bool strict = false;   // --strict: decoding errors fail the run
    bool quiet = false;    // -q: no note of how the input was read
};

}  // namespace brevak_tool
