// SPDX-License-Identifier: MIT
#include "commands/muxing_hint.h"

namespace brevak_tool {
namespace {

constexpr uint64_t dvd_video_lpcm_bps = 6144000;

// What mplex multiplexes correctly: 48 kHz with 1 to 7 channels at any
// depth; 96 kHz within DVD-Video's LPCM rate (above it mplex under-runs).
// It refuses 8 channels and 192 kHz.
bool mplex_takes(const muxing_facts &s) {
    if (s.channels < 1 || s.channels > 7) return false;
    if (s.rate == 48000) return true;
    return s.rate == 96000 && uint64_t{s.rate} * s.bits * s.channels <= dvd_video_lpcm_bps;
}

// ffmpeg's DVD muxer with its pcm_dvd encoder: 48 or 96 kHz, and our
// frames read back as s16be only at 16 bits; 7.1 (mplex's gap) in
// WAVE_FORMAT_EXTENSIBLE order, which is ffmpeg's own.
bool ffmpeg_takes(const muxing_facts &s) {
    return s.bits == 16 && (s.rate == 48000 || s.rate == 96000) && s.channels == 8;
}

}  // namespace

std::string shell_word(const std::string &text) {
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-./+,:=@%") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<std::string> next_step(const muxing_facts &s, const std::string &name) {
    if (!s.form->lpcm_header || s.header) return {};
    if (s.form->blu_ray_order)
        return "BDAV LPCM frames go to an authoring host's muxer; a Blu-ray muxer takes --format wav "
               "(WAVE_FORMAT_EXTENSIBLE) or --format w64 output instead";
    const std::string file = shell_word(name);
    if (mplex_takes(s))
        return "to multiplex with MPEG-2 video: mplex -f 8 -L " + std::to_string(s.rate) + ":" +
               std::to_string(s.channels) + ":" + std::to_string(s.bits) + " -o OUT.mpg VIDEO.m2v " + file;
    if (ffmpeg_takes(s))
        return "to multiplex with MPEG-2 video (mplex takes no 8 channels): ffmpeg -i VIDEO.m2v -f s16be -ar " +
               std::to_string(s.rate) + " -ac 8 -i " + file +
               " -map 0:v -map 1:a -c:v copy -c:a pcm_dvd -f dvd OUT.mpg";
    return "no DVD multiplexer the tool knows takes " + std::to_string(s.rate) + " Hz " + std::to_string(s.bits) +
           "-bit " + std::to_string(s.channels) +
           "-channel LPCM (mplex: 48 kHz with 1 to 7 channels, 96 kHz within 6.144 Mbit/s; "
           "ffmpeg: 16-bit 7.1 at 48 or 96 kHz)";
}

}  // namespace brevak_tool
