/* SPDX-License-Identifier: MIT */
// What muxers and decoders take of the tool's LPCM. After an encode: the
// command that takes the output on to a disc, with the stream's own
// parameters (mplex needs -L for anything but 48 kHz 16-bit stereo, and
// reads any other raw LPCM wrong with exit status 0). Before one: the
// layout a DVD decoder will play the channels as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/messages.h"
#include "output/form_table.h"

namespace brevak_tool {

struct muxing_facts {
    const tool_form *form;
    uint32_t rate, channels, bits;
    bool header;  // the LPCM parameter header went out first
};

// The line to print for the output file `name`: the command, why no muxer
// takes the stream, or that muxers read no parameter header; none for WAV
// and for BDAV with a header.
std::optional<std::string> next_step(const muxing_facts &s, const std::string &name);

// `text` as one word for a POSIX shell.
std::string shell_word(const std::string &text);

// DVD LPCM states only the channel count, so decoders play each count as
// one layout. A W004 warning when `mask` (the channels' WAVE_FORMAT_EXTENSIBLE
// mask, 0 for unknown positions) is not that layout; none when it is, or
// when nothing is known of it.
// W005: a WAV output that common Blu-ray muxers refuse: RF64 (past 4 GiB),
// or a header that states no length (a pipe of unknown length).
std::optional<message> blu_ray_wav_warning(bool rf64, bool length_unknown);

// W006: BDAV and HDMV streams common Blu-ray muxers do not take.
std::optional<message> blu_ray_limit_warning(uint32_t rate, uint32_t channels);

std::optional<message> dvd_layout_warning(uint32_t channels, uint32_t mask);

}  // namespace brevak_tool
