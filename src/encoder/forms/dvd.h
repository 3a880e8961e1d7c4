/* SPDX-License-Identifier: MIT */
// DVD linear PCM: the 4-byte parameter header, then frames of 80 sample
// times at 48 kHz and 160 above, 1 to 8 channels in the host's order.
// 16-bit samples leave big-endian. 20 and 24-bit ones go in groups of four
// consecutive values of the interleaved stream (two for mono): first the
// high 16 bits of each, big-endian, then the low bits (a byte each, or for
// 20 bits a nibble each, the earlier value in the high half). This is how
// DVD-Video decoders read them; groups run on across sample times.
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts dvd_facts{
    .output_type = OUTPUT_DVD,
    .framed = true,
    .rates = {{.sample_rate = 48000, .samples_per_frame = 80, .frame_ticks = 45000},
              {.sample_rate = 0, .samples_per_frame = 160, .frame_ticks = 90000}},
    .channel_modes = every_mode(),
    .quantizations = 0b111,
    .layouts = {layout16,
                {.in_bytes = 3, .out_bits = 20, .group_values = 4, .mono_group_values = 2},
                {.in_bytes = 3, .out_bits = 24, .group_values = 4, .mono_group_values = 2}},
    .piece_bytes = 0,
    .channel_mask = false,
};

struct output_form;
extern const output_form dvd_form;

}  // namespace brevak
