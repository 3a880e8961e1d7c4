/* SPDX-License-Identifier: MIT */
// What the command asks of its input: where it is, how to read it, and what
// the module must be handed (depth, rate, channels). The readers, the stages
// and the audio source all read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevak_tool {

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
};

}  // namespace brevak_tool
