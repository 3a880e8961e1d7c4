/* SPDX-License-Identifier: MIT */
// What every output form states about itself, as plain constants: its
// frame geometry per rate, the channel modes it takes, how each
// quantization's samples travel, and its largest unit. The records of
// forms/*.h fill these in; the settings checks, the encoder, the tests and
// the benchmark all read them here.
#pragma once

#include <cstdint>

#include "brevak/pcm_facts.h"

namespace brevak {

// A set of channel modes: bit m stands for mode m.
constexpr uint32_t mode_bit(uint32_t channel_mode) {
    return channel_mode < 32 ? 1u << channel_mode : 0u;
}
constexpr uint32_t every_mode() {
    uint32_t set = 0;
    for (const channel_mode_row &row : channel_modes) set |= mode_bit(row.mode);
    return set;
}
// The modes with an even channel count (and mono, which a form may pad).
constexpr uint32_t even_modes_and_mono() {
    uint32_t set = 0;
    for (const channel_mode_row &row : channel_modes)
        if (row.channels % 2 == 0 || row.channels == 1) set |= mode_bit(row.mode);
    return set;
}

// How the samples of one quantization travel through a form.
struct sample_layout {
    uint32_t in_bytes;     // per sample in the host's PCM: 2 (16-bit) or 3 (20 and 24)
    uint32_t out_bits;     // per sample in the output: 16, 20 or 24
    uint32_t group_values; // 0: each sample packs by itself; else consecutive
                           // values of the interleaved stream packed as one group
    uint32_t mono_group_values;  // the same for one channel
};

// A rate's frames. sample_rate 0 ends the table and takes every other rate.
struct rate_geometry {
    uint32_t sample_rate;
    int32_t samples_per_frame;  // per channel; 0 for a form without frames
    int64_t frame_ticks;        // time step of one frame
};

inline constexpr uint32_t quantization_count = 3;  // 0: 16, 1: 20, 2: 24 bits

struct form_facts {
    uint32_t output_type;
    bool framed;                 // frames with a padded last one, or pieces
    rate_geometry rates[3];      // looked up by exact comparison, in order
    uint32_t channel_modes;      // mode_bit(m) set: channel mode m is accepted
    uint32_t quantizations;      // bit q set: quantization q is accepted
    sample_layout layouts[quantization_count];
    uint32_t piece_bytes;        // unframed forms: the largest piece
    bool channel_mask;           // asks the host for "channel_mask" and states it
};

inline constexpr sample_layout layout16{
    .in_bytes = 2, .out_bits = 16, .group_values = 0, .mono_group_values = 0};

constexpr const rate_geometry &geometry_at(const form_facts &f, uint32_t sample_rate) {
    const rate_geometry *row = f.rates;
    while (row->sample_rate != 0 && row->sample_rate != sample_rate) ++row;
    return *row;
}

constexpr bool accepts(const form_facts &f, uint32_t quantization) {
    return quantization < quantization_count && ((f.quantizations >> quantization) & 1u) != 0;
}

constexpr bool takes_mode(const form_facts &f, uint32_t channel_mode) {
    return (f.channel_modes & mode_bit(channel_mode)) != 0 && channels_of(channel_mode) != 0;
}

}  // namespace brevak
