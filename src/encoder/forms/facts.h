/* SPDX-License-Identifier: MIT */
// What every output form states about itself, as plain constants: its
// frame geometry per rate, how each quantization's samples travel, and its
// largest unit. The records of forms/*.h fill these in; the settings
// checks, the encoder, the tests and the benchmark all read them here.
#pragma once

#include <cstdint>

namespace brevak {

// How the samples of one quantization travel through a form.
struct sample_layout {
    uint32_t in_bytes;     // per sample in the host's PCM: 2 (16-bit) or 3 (20 and 24)
    uint32_t out_bits;     // per sample in the output: 16, 20 or 24
    uint32_t group_times;  // 0: each sample packs by itself; else the sample
                           // times (over all channels) packed as one group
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
    uint32_t quantizations;      // bit q set: quantization q is accepted
    sample_layout layouts[quantization_count];
    uint32_t piece_bytes;        // unframed forms: the largest piece
};

inline constexpr sample_layout layout16{2, 16, 0};

// Channels carried for a channel mode; 9 is stereo with another header bit.
constexpr uint32_t channels_of(uint32_t channel_mode) {
    return channel_mode == 5 ? 6 : (channel_mode == 1 || channel_mode == 9) ? 2 : 1;
}

constexpr const rate_geometry &geometry_at(const form_facts &f, uint32_t sample_rate) {
    const rate_geometry *row = f.rates;
    while (row->sample_rate != 0 && row->sample_rate != sample_rate) ++row;
    return *row;
}

constexpr bool accepts(const form_facts &f, uint32_t quantization) {
    return quantization < quantization_count && ((f.quantizations >> quantization) & 1u) != 0;
}

}  // namespace brevak
