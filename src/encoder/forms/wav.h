/* SPDX-License-Identifier: MIT */
// WAV: a 44-byte RIFF/WAVE header, then the host's PCM unchanged (16 or
// 24-bit little-endian, 1 to 8 channels) in pieces of at most 1024 bytes.
// There is no 20-bit WAV of this kind: it would need 24-bit containers the
// host does not send.
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts wav_facts{
    .output_type = OUTPUT_WAV,
    .framed = false,
    .rates = {{.sample_rate = 0, .samples_per_frame = 0, .frame_ticks = 45000}},
    .channel_modes = every_mode(),
    .quantizations = 0b101,
    .layouts = {layout16,
                {.in_bytes = 3, .out_bits = 24, .group_values = 0, .mono_group_values = 0},
                {.in_bytes = 3, .out_bits = 24, .group_values = 0, .mono_group_values = 0}},
    .piece_bytes = 1024,
};

struct output_form;
extern const output_form wav_form;

}  // namespace brevak
