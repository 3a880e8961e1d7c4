/* SPDX-License-Identifier: MIT */
// BDAV linear PCM: the DVD parameter header, then frames of 5 ms. A Blu-ray
// stream stores an even number of channels: the modes with an even count,
// and mono (the host pads odd layouts and orders the channels; the module
// knows sizes, not speakers). 16-bit samples leave big-endian, 20 and
// 24-bit ones big-endian in 3 bytes (20-bit with the low 4 bits zero).
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts bdav_facts{
    .output_type = OUTPUT_BDAV,
    .framed = true,
    .rates = {{.sample_rate = 48000, .samples_per_frame = 240, .frame_ticks = 135000},
              {.sample_rate = 96000, .samples_per_frame = 480, .frame_ticks = 270000},
              {.sample_rate = 0, .samples_per_frame = 960, .frame_ticks = 540000}},
    .channel_modes = even_modes_and_mono(),
    .quantizations = 0b111,
    .layouts = {layout16,
                {.in_bytes = 3, .out_bits = 24, .group_values = 0, .mono_group_values = 0},
                {.in_bytes = 3, .out_bits = 24, .group_values = 0, .mono_group_values = 0}},
    .piece_bytes = 0,
    .channel_mask = false,
};

struct output_form;
extern const output_form bdav_form;

}  // namespace brevak
