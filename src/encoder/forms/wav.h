/* SPDX-License-Identifier: MIT */
// The WAV forms: a header unit, then the host's PCM unchanged (16 or 24-bit
// little-endian, 1 to 8 channels) in pieces of at most 1024 bytes.
//  - Plain WAV: a 44-byte RIFF/WAVE header, format tag 1. No 20 bits: that
//    would need 24-bit containers that say so.
//  - Extensible WAV: 104 bytes, RIFF with a JUNK chunk that becomes ds64
//    (RF64) past 4 GiB, a WAVE_FORMAT_EXTENSIBLE `fmt ` with valid bits and
//    the host's channel mask; 20 bits go in 24-bit containers, low 4 bits 0.
//  - Wave64: 128 bytes of GUID-named chunks with 64-bit sizes, the same
//    `fmt ` body and mask.
// The headers themselves are brevak/riff.h's (src/share/).
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr sample_layout wav_deep{.in_bytes = 3, .out_bits = 24, .group_values = 0, .mono_group_values = 0};

// The three differ only in their type, the quantizations they take (plain
// WAV has no 20 bits) and whether they state the host's channel mask.
constexpr form_facts wav_family_facts(uint32_t output_type, uint32_t quantizations, bool channel_mask) {
    return {
        .output_type = output_type,
        .framed = false,
        .rates = {{.sample_rate = 0, .samples_per_frame = 0, .frame_ticks = 45000}},
        .channel_modes = every_mode(),
        .quantizations = quantizations,
        .layouts = {layout16, wav_deep, wav_deep},
        .piece_bytes = 1024,
        .channel_mask = channel_mask,
    };
}

inline constexpr form_facts wav_facts = wav_family_facts(OUTPUT_WAV, 0b101, false);
inline constexpr form_facts wav_extensible_facts = wav_family_facts(OUTPUT_WAV_EXTENSIBLE, 0b111, true);
inline constexpr form_facts wave64_facts = wav_family_facts(OUTPUT_WAVE64, 0b111, true);

struct output_form;
extern const output_form wav_form;
extern const output_form wav_extensible_form;
extern const output_form wave64_form;

}  // namespace brevak
