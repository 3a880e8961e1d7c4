// SPDX-License-Identifier: MIT
#include "commands/muxing_hint.h"

#include <cstdio>

#include "audio/channel_layouts.h"

namespace brevak_tool {
namespace {

constexpr uint64_t dvd_video_lpcm_bps = 6144000;

uint64_t bit_rate(const muxing_facts &s) { return uint64_t{s.rate} * s.bits * s.channels; }

// What mplex multiplexes correctly: 48 kHz with 1 to 7 channels at any
// depth; 96 kHz within DVD-Video's LPCM rate (above it mplex under-runs).
// It refuses 8 channels and 192 kHz.
bool mplex_takes(const muxing_facts &s) {
    if (s.channels < 1 || s.channels > 7) return false;
    if (s.rate == 48000) return true;
    return s.rate == 96000 && bit_rate(s) <= dvd_video_lpcm_bps;
}

// ffmpeg's DVD muxer with its pcm_dvd encoder: our frames read back as
// s16be only at 16 bits; 7.1 (mplex's gap) in WAVE_FORMAT_EXTENSIBLE order,
// which is ffmpeg's. At 96 kHz 8 channels are 12.288 Mbit/s, which pcm_dvd
// refuses ("Too big bitrate").
bool ffmpeg_takes(const muxing_facts &s) { return s.bits == 16 && s.rate == 48000 && s.channels == 8; }

// Why neither takes the stream, in one clause.
std::string why_none(const muxing_facts &s) {
    if (s.rate != 48000 && s.rate != 96000) return "mplex and ffmpeg's DVD muxer take 48000 and 96000 Hz only";
    if (s.channels == 8 && s.rate == 48000)
        return "mplex takes no 8 channels, and ffmpeg's DVD muxer reads these frames at 16 bits only";
    if (s.channels < 1 || s.channels > 8) return "DVD LPCM carries 1 to 8 channels";
    char text[200];
    std::snprintf(text, sizeof text, "%.3f Mbit/s is above DVD-Video's 6.144 (%s)",
                  static_cast<double>(bit_rate(s)) / 1e6,
                  s.channels == 8 ? "mplex takes no 8 channels, ffmpeg's pcm_dvd refuses the bit rate"
                                  : "mplex under-runs above it");
    return text;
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
    // ffmpeg copies the track beside a video; raw MPEG-2 needs +genpts ("first pts and dts value must be set").
    if (s.form->transport_stream)
        return "to put it beside an MPEG-2 video (the track stream-copied): ffmpeg -fflags +genpts -i VIDEO.m2v -i " +
               shell_word(name) + " -map 0:v -map 1:a -c copy -mpegts_m2ts_mode 1 MOVIE.m2ts (raw H.264 with "
               "B-frames ffmpeg cannot stream-copy: take a Blu-ray muxer's meta file for it)";
    if (s.form->hdmv_headers)
        return "for a Blu-ray muxer's meta file, beside the video's line: A_LPCM, \"" + name + "\"";
    if (!s.form->lpcm_header) return {};
    if (s.form->blu_ray_order) {
        if (s.header) return {};
        return "BDAV LPCM frames go to an authoring host's muxer; a Blu-ray muxer takes --format hdmv output "
               "instead (the HDMV LPCM stream, named .pcm)";
    }
    // mplex takes a header as samples: the channels come out rotated.
    if (s.header)
        return "mplex and ffmpeg read plain frames only (without --header): this output starts with the LPCM "
               "parameter header";
    const std::string file = shell_word(name);
    if (mplex_takes(s))
        return "to multiplex with MPEG-2 video: mplex -f 8 -L " + std::to_string(s.rate) + ":" +
               std::to_string(s.channels) + ":" + std::to_string(s.bits) + " -o OUT.mpg VIDEO.m2v " + file;
    if (ffmpeg_takes(s))
        return "to multiplex with MPEG-2 video (mplex takes no 8 channels): ffmpeg -i VIDEO.m2v -f s16be -ar " +
               std::to_string(s.rate) + " -ac 8 -i " + file +
               " -map 0:v -map 1:a -c:v copy -c:a pcm_dvd -f dvd OUT.mpg";
    return "no DVD multiplexer the tool knows takes " + std::to_string(s.rate) + " Hz " + std::to_string(s.bits) +
           "-bit " + std::to_string(s.channels) + "-channel LPCM: " + why_none(s);
}

std::optional<message> blu_ray_wav_warning(bool rf64, bool length_unknown) {
    // One of them writes an empty M2TS from RF64 and still says it succeeded.
    const char *what = rf64 ? "the output is RF64"
                       : length_unknown ? "the header states no length"
                                        : nullptr;
    if (what == nullptr) return {};
    return record(severity::warning, "W005", "",
                  std::string(what) + ": common Blu-ray muxers read plain RIFF WAV or Wave64 of a stated length only "
                  "(one writes an empty M2TS and reports success); write .w64 or --format hdmv for them");
}

std::optional<message> blu_ray_limit_warning(uint32_t rate, uint32_t channels) {
    // Their LPCM readers know the frame sizes of the streams discs carry; a
    // 192 kHz 8-channel frame is not among them ("Can't detect stream type").
    if (rate < 192000 || channels < 8) return {};
    return record(severity::warning, "W006", "",
                  std::to_string(rate) + " Hz with " + std::to_string(channels) +
                      " channels is a stream common Blu-ray muxers do not take");
}

std::optional<message> dvd_layout_warning(uint32_t channels, uint32_t mask) {
    // The layouts ffmpeg's pcm_dvd decoder reports for 1 to 8 channels
    // (channel_layout of ffprobe -show_streams on the tool's DVD LPCM muxed
    // by mplex -L, and 8 channels by ffmpeg's DVD muxer; ffmpeg 5.1, the
    // same at 96 kHz and 20 and 24 bits): mono, stereo, 2.1, 4.0, 5.0, 5.1,
    // 6.1, 7.1. Players built on the decoder take these too.
    constexpr uint32_t decoded[] = {FC,
                                    FL | FR,
                                    FL | FR | LFE,
                                    FL | FR | FC | BC,
                                    FL | FR | FC | BL | BR,
                                    FL | FR | FC | LFE | BL | BR,
                                    FL | FR | FC | LFE | BC | SL | SR,
                                    FL | FR | FC | LFE | BL | BR | SL | SR};
    if (channels < 1 || channels > 8 || mask == 0) return {};
    const uint32_t assumed = decoded[channels - 1];
    if (mask == assumed) return {};
    const std::string count = channels == 1 ? "1 channel" : std::to_string(channels) + " channels";
    return record(severity::warning, "W004", "",
                  "DVD LPCM states no layout: decoders (ffmpeg's pcm_dvd and the players built on it) take " +
                      count + " as " + describe_layout(layout_from_mask(assumed, channels)) + ", not as this " +
                      describe_layout(layout_from_mask(mask, channels)));
}

}  // namespace brevak_tool
