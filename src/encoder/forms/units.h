/* SPDX-License-Identifier: MIT */
// The forms in output_type order, and the sizes that follow from them. Pure
// constants: the benchmark, which sees only the exported interface, and the
// tests include this too.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "brevak_pcm.h"
#include "encoder/forms/bdav.h"
#include "encoder/forms/dvd.h"
#include "encoder/forms/facts.h"
#include "encoder/forms/wav.h"

namespace brevak {

// Indexed by output_type; a new form is one more row.
inline constexpr const form_facts *form_table[] = {&dvd_facts, &bdav_facts, &wav_facts};
inline constexpr uint32_t form_count = sizeof form_table / sizeof form_table[0];

constexpr const form_facts *facts_of(uint32_t output_type) {
    return output_type < form_count ? form_table[output_type] : nullptr;
}

// Whether quantization q is valid for an output type. An output type that
// names no form refuses only what no form takes: that is its own finding.
constexpr bool quantization_valid(uint32_t output_type, uint32_t q) {
    if (const form_facts *f = facts_of(output_type)) return accepts(*f, q);
    for (const form_facts *f : form_table)
        if (accepts(*f, q)) return true;
    return false;
}

// The sizes of one stream's frames, for settings the checks let through.
struct frame_sizes {
    uint32_t channels;
    uint32_t sample_bytes;  // one sample time of the host's PCM, all channels
    uint32_t input_bytes;   // the host's bytes that make one frame
    uint32_t unit_bytes;    // one frame as it leaves, or the largest piece
    uint32_t group_input;   // the packer's group: host bytes
    uint32_t group_output;  // and the bytes it becomes
};

constexpr frame_sizes sizes_of(const form_facts &f, uint32_t sample_rate, uint32_t channel_mode,
                               uint32_t quantization) {
    const sample_layout &l = f.layouts[quantization < quantization_count ? quantization : 0];
    const uint32_t ch = channels_of(channel_mode);
    const auto spf = static_cast<uint32_t>(geometry_at(f, sample_rate).samples_per_frame);
    frame_sizes s{};
    s.channels = ch;
    s.sample_bytes = ch * l.in_bytes;
    s.input_bytes = spf * s.sample_bytes;
    s.unit_bytes = f.framed ? spf * ch * l.out_bits / 8 : f.piece_bytes;
    s.group_input = l.group_times == 0 ? l.in_bytes : l.group_times * s.sample_bytes;
    s.group_output = (l.group_times == 0 ? 1 : l.group_times * ch) * l.out_bits / 8;
    return s;
}

// The unit size a host's buffers must hold for these settings: one frame,
// or the largest WAV piece. 0 when the output type names no form.
constexpr uint32_t unit_bytes(uint32_t output_type, uint32_t sample_rate, uint32_t channel_mode,
                              uint32_t quantization) {
    const form_facts *f = facts_of(output_type);
    return f ? sizes_of(*f, sample_rate, channel_mode, quantization).unit_bytes : 0;
}

// The largest unit of any valid settings: what the public constant says.
constexpr uint32_t largest_unit() {
    uint32_t most = 0;
    for (const form_facts *f : form_table)
        for (uint32_t rate : {48000u, 96000u, 192000u})
            for (uint32_t mode : {0u, 1u, 5u, 9u})
                for (uint32_t q = 0; q < quantization_count; ++q)
                    if (accepts(*f, q)) {
                        const uint32_t n = sizes_of(*f, rate, mode, q).unit_bytes;
                        most = n > most ? n : most;
                    }
    return most;
}
static_assert(largest_unit() == BREVAK_MAX_UNIT_BYTES);

}  // namespace brevak
