/* SPDX-License-Identifier: MIT */
// What the subcommands take from the command line. main.cpp fills these;
// the planning step, the encode session and tone read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/readers/request.h"

namespace brevak_tool {

inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// What encode takes; check takes the same, so that it sees what encode
// would do.
struct job_options {
    std::string module_path;
    std::string input;
    std::string output;
    std::optional<std::string> format;
    std::optional<std::string> wav_kind;  // --wav plain|extensible
    bool emphasis = false;
    bool mute = false;
    std::optional<uint32_t> dynamic_range;
    std::optional<uint32_t> channel_mode;
    bool frames_only = false;
    bool header = false;
    std::string units;
    bool convert = false;
    std::optional<uint32_t> resample_rate;
    bool keep_channels = false;
    std::string layout;
    bool no_dither = false;
    std::optional<uint32_t> bits;
    bool strict = false;
    bool raw = false;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> channels;
    bool no_sync = false;
    bool force = false;       // --force: replace outputs we may not write
    bool quiet = false;
    double gain_db = 0;       // --gain, before the reduction
    bool loudness = false;    // --loudness: EBU R128 of the output
    std::string json;         // --json FILE ("-": standard output)
    int32_t stream_type = 0;  // check only
    bool first_block_only = false;  // check: only the input's first block is read
    stream_choice audio;  // --audio-stream N, --language LANG: a container's audio stream
    conform_request conform;  // --speed, --trim, --remix, --normalize, ...
};

struct tone_options {
    std::string module_path;
    std::string output;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> channels;
    double seconds = 1.0;
    double frequency = 440.0;
    bool raw = false;
    bool no_sync = false;
};

}  // namespace brevak_tool
