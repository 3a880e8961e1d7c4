// SPDX-License-Identifier: MIT
#include "output_forms.h"

#include "output_file.h"

namespace brevak_tool {
namespace {

bool patch_wav(output_file &out, uint64_t data_bytes) {
    const wav_sizes sizes = wav_sizes_for(data_bytes);
    uint8_t b[4];
    store32le(b, sizes.riff);
    if (!out.patch(4, b, 4)) return false;
    store32le(b, sizes.data);
    return out.patch(40, b, 4);
}

}  // namespace

const std::vector<tool_form> &tool_forms() {
    static const std::vector<tool_form> forms = {
        {.name = "dvd", .output_type = OUTPUT_DVD, .suffix = nullptr, .title = "DVD LPCM",
         .unit_noun = "frames", .lpcm_header = true, .blu_ray_order = false, .packs_20_bits = true,
         .patch_sizes = nullptr},
        {.name = "bdav", .output_type = OUTPUT_BDAV, .suffix = nullptr, .title = "BDAV LPCM",
         .unit_noun = "frames", .lpcm_header = true, .blu_ray_order = true, .packs_20_bits = false,
         .patch_sizes = nullptr},
        {.name = "wav", .output_type = OUTPUT_WAV, .suffix = ".wav", .title = "WAV",
         .unit_noun = "pieces", .lpcm_header = false, .blu_ray_order = false, .packs_20_bits = false,
         .patch_sizes = patch_wav},
    };
    return forms;
}

const tool_form &form_of(uint32_t output_type) {
    for (const tool_form &f : tool_forms())
        if (f.output_type == output_type) return f;
    // An unknown type yields the dvd row, so the reference is valid for any argument.
    return tool_forms().front();
}

const tool_form *form_named(const std::string &name) {
    for (const tool_form &f : tool_forms())
        if (name == f.name) return &f;
    return nullptr;
}

std::vector<std::string> form_names() {
    std::vector<std::string> names;
    for (const tool_form &f : tool_forms()) names.emplace_back(f.name);
    return names;
}

wav_sizes wav_sizes_for(uint64_t data_bytes) {
    constexpr uint64_t most = 0xFFFFFFFFu - 36;
    if (data_bytes > most) return {0xFFFFFFFFu, 0xFFFFFFFFu};
    return {static_cast<uint32_t>(data_bytes + 36), static_cast<uint32_t>(data_bytes)};
}

void store32le(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace brevak_tool
