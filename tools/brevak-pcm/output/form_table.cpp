// SPDX-License-Identifier: MIT
#include "output/form_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "audio/channel_layouts.h"
#include "output/output_file.h"

namespace brevak_tool {
namespace {

namespace riff = brevak::riff;

bool patch_plain(output_file &out, const riff::pcm_format &, uint64_t data_bytes, uint64_t) {
    const riff::plain_sizes sizes = riff::plain_sizes_for(data_bytes);
    uint8_t b[4];
    riff::store32(b, sizes.riff);
    if (!out.patch(riff::plain_riff_size_at, b, 4)) return false;
    riff::store32(b, sizes.data);
    return out.patch(riff::plain_data_size_at, b, 4);
}

// The whole header again: past 4 GiB, RIFF and JUNK become RF64 and ds64.
bool patch_extensible(output_file &out, const riff::pcm_format &f, uint64_t data_bytes, uint64_t frames) {
    uint8_t h[riff::extensible_header_bytes];
    riff::write_extensible_header(h, f, riff::extensible_sizes_for(data_bytes, frames));
    return out.patch(0, h, sizeof h);
}

bool patch_wave64(output_file &out, const riff::pcm_format &, uint64_t data_bytes, uint64_t) {
    const riff::wave64_sizes sizes = riff::wave64_sizes_for(data_bytes);
    uint8_t b[8];
    riff::store64(b, sizes.riff);
    if (!out.patch(riff::wave64_riff_size_at, b, 8)) return false;
    riff::store64(b, sizes.data);
    return out.patch(riff::wave64_data_size_at, b, 8);
}

}  // namespace

const std::vector<tool_form> &tool_forms() {
    static const std::vector<tool_form> forms = {
        {.name = "dvd", .output_type = OUTPUT_DVD, .suffix = nullptr, .batch_suffix = ".lpcm", .title = "DVD LPCM",
         .unit_noun = "frames", .lpcm_header = true, .blu_ray_order = false, .packs_20_bits = true, .hdmv_headers = false, .transport_stream = false,
         // The module's 192 kHz is for hosts that want it; no DVD-Video disc carries it.
         .rates_taken = "48000, 96000 or 192000 Hz; DVD-Video discs take 48000 and 96000 Hz (192000 is for hosts "
                        "that want it; --strict refuses it)",
         .channels_taken = "1 to 8 channels",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = nullptr},
        {.name = "bdav", .output_type = OUTPUT_BDAV, .suffix = nullptr, .batch_suffix = ".lpcm", .title = "BDAV LPCM",
         .unit_noun = "frames", .lpcm_header = true, .blu_ray_order = true, .packs_20_bits = false, .hdmv_headers = false, .transport_stream = false,
         .rates_taken = "48000, 96000 or 192000 Hz",
         .channels_taken = "2, 4, 6 or 8 channels as sent",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = nullptr},
        // Blu-ray muxers read it as .pcm, but .pcm and .lpcm alone stay DVD frames.
        {.name = "hdmv", .output_type = OUTPUT_BDAV, .suffix = nullptr, .batch_suffix = ".pcm", .title = "HDMV LPCM",
         .unit_noun = "frames", .lpcm_header = false, .blu_ray_order = true, .packs_20_bits = false,
         .hdmv_headers = true, .transport_stream = false, .rates_taken = "48000, 96000 or 192000 Hz",
         .channels_taken = "2, 4, 6 or 8 channels as sent",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = nullptr},
        {.name = "m2ts", .output_type = OUTPUT_BDAV, .suffix = ".m2ts", .batch_suffix = ".m2ts",
         .title = "M2TS (HDMV LPCM)", .unit_noun = "frames", .lpcm_header = false, .blu_ray_order = true,
         .packs_20_bits = false, .hdmv_headers = true, .transport_stream = true,
         .rates_taken = "48000, 96000 or 192000 Hz", .channels_taken = "2, 4, 6 or 8 channels as sent",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = nullptr},
        {.name = "wav", .output_type = OUTPUT_WAV, .suffix = ".wav", .batch_suffix = ".wav", .title = "WAV",
         .unit_noun = "pieces", .lpcm_header = false, .blu_ray_order = false, .packs_20_bits = false, .hdmv_headers = false, .transport_stream = false,
         .rates_taken = "48000, 96000 or 192000 Hz",
         .channels_taken = "1 to 8 channels",
         .bits_taken = "--bits 16 or 24 (20 bits: --wav extensible, or --format w64)", .patch_sizes = patch_plain},
        {.name = "wav", .output_type = OUTPUT_WAV_EXTENSIBLE, .suffix = nullptr, .batch_suffix = ".wav", .title = "WAV (extensible)",
         .unit_noun = "pieces", .lpcm_header = false, .blu_ray_order = false, .packs_20_bits = false, .hdmv_headers = false, .transport_stream = false,
         .rates_taken = "48000, 96000 or 192000 Hz",
         .channels_taken = "1 to 8 channels",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = patch_extensible},
        {.name = "w64", .output_type = OUTPUT_WAVE64, .suffix = ".w64", .batch_suffix = ".w64", .title = "Wave64",
         .unit_noun = "pieces", .lpcm_header = false, .blu_ray_order = false, .packs_20_bits = false, .hdmv_headers = false, .transport_stream = false,
         .rates_taken = "48000, 96000 or 192000 Hz",
         .channels_taken = "1 to 8 channels",
         .bits_taken = "--bits 16, 20 or 24", .patch_sizes = patch_wave64},
    };
    return forms;
}

std::optional<std::array<uint8_t, 4>> hdmv_frame_header(uint32_t rate, uint32_t channels, uint32_t bits,
                                                         uint32_t mask) {
    const uint32_t rate_code = rate == 48000 ? 1 : rate == 96000 ? 4 : rate == 192000 ? 5 : 0;
    const uint32_t bits_code = bits == 16 ? 1 : bits == 20 ? 2 : bits == 24 ? 3 : 0;
    const uint32_t assignment = hdmv_assignment(mask);
    if (rate_code == 0 || bits_code == 0 || assignment == 0 || channels % 2 != 0) return {};
    // 5 ms of every channel Blu-ray stores, the pad of an odd layout too.
    const uint32_t payload = rate / 200 * channels * (bits == 16 ? 2 : 3);
    return std::array<uint8_t, 4>{static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload),
                                  static_cast<uint8_t>(assignment << 4 | rate_code),
                                  static_cast<uint8_t>(bits_code << 6)};
}

const tool_form &form_of(uint32_t output_type) {
    for (const tool_form &f : tool_forms())
        if (f.output_type == output_type) return f;
    return tool_forms().front();
}

const tool_form *form_named(const std::string &name) {
    const auto same = [&name](const char *form) {
        return name.size() == std::strlen(form) &&
               std::equal(name.begin(), name.end(), form, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    for (const tool_form &f : tool_forms())
        if (same(f.name)) return &f;
    return nullptr;
}

std::vector<std::string> form_names() {
    std::vector<std::string> names;
    for (const tool_form &f : tool_forms())
        if (std::find(names.begin(), names.end(), f.name) == names.end()) names.emplace_back(f.name);
    return names;
}

}  // namespace brevak_tool
