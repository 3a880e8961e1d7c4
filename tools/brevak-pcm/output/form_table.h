/* SPDX-License-Identifier: MIT */
// The tool's output forms, one row each: what --format calls it, the name
// suffix that chooses it and the one a batch names its outputs with, how messages and the summary name it and its
// units, whether an LPCM parameter header comes first, the channel order
// it takes, how wide its samples are, and the header sizes patched at the
// end. Nothing else in the tool branches on the module's output types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "brevak/riff.h"

namespace brevak_tool {

class output_file;

struct tool_form {
    const char *name;       // --format value
    uint32_t output_type;   // the module's
    const char *suffix;     // an OUTPUT name ending so gets this form (nullptr: none)
    const char *batch_suffix;  // what a batch (-o DIR) names its outputs with
    const char *title;      // in the summary
    const char *unit_noun;  // what its units after the header are
    bool lpcm_header;       // a 4-byte LPCM parameter header that --header and --frames-only govern
    bool blu_ray_order;     // channels in Blu-ray order, mono as stereo with a silent right channel
    bool packs_20_bits;     // 20-bit samples take 20 bits; else a 24-bit container
    bool hdmv_headers;      // each frame preceded by its 4-byte HDMV LPCM header (the module's BDAV frames)
    bool transport_stream;  // those frames as pcm_bluray packets of an M2TS (libavformat's muxer)
    // What it takes, in the user's terms (said after a module message
    // that names modes or quantizations).
    const char *rates_taken;
    const char *channels_taken;
    const char *bits_taken;
    // Rewrites the header's sizes for data_bytes of samples (`frames`
    // sample frames of format `f`); false with errno. nullptr: a form with
    // nothing to patch.
    bool (*patch_sizes)(output_file &out, const brevak::riff::pcm_format &f, uint64_t data_bytes,
                        uint64_t frames);
};

// The names of LPCM outputs (DVD by default, BDAV with --format bdav).
inline constexpr const char *lpcm_suffixes[] = {".lpcm", ".pcm"};

const std::vector<tool_form> &tool_forms();

// The row of a module output type; every type the tool uses has one.
const tool_form &form_of(uint32_t output_type);
// The row --format NAME names (in any case), or nullptr.
const tool_form *form_named(const std::string &name);
// The --format values, for the option's check.
std::vector<std::string> form_names();

// Bits one sample takes in the form's output at this depth.
inline uint32_t output_sample_bits(const tool_form &f, uint32_t bits) {
    return f.packs_20_bits || bits == 16 ? bits : 24;
}

// The HDMV LPCM stream: BDAV frames, each with its 4-byte header (payload
// size, channel assignment, sampling frequency and bits), as Blu-ray
// muxers read a .pcm stream; none for settings it cannot state.
std::optional<std::array<uint8_t, 4>> hdmv_frame_header(uint32_t rate, uint32_t channels, uint32_t bits,
                                                         uint32_t mask);

// The WAV forms: plain, extensible (what --format wav becomes where plain
// WAV cannot say the layout or the depth), Wave64.
inline bool is_wav_form(const tool_form &f) { return f.patch_sizes != nullptr; }

}  // namespace brevak_tool
