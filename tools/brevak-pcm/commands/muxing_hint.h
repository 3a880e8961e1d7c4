/* SPDX-License-Identifier: MIT */
// After an encode: the command that takes the output on to a disc, with
// the stream's own parameters (mplex needs -L for anything but 48 kHz
// 16-bit stereo, and reads any other raw LPCM wrong with exit status 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output/form_table.h"

namespace brevak_tool {

struct muxing_facts {
    const tool_form *form;
    uint32_t rate, channels, bits;
    bool header;  // the LPCM parameter header went out first
};

// The line to print for the output file `name`, or none (WAV, or a header
// no muxer reads).
std::optional<std::string> next_step(const muxing_facts &s, const std::string &name);

// `text` as one word for a POSIX shell.
std::string shell_word(const std::string &text);

}  // namespace brevak_tool
