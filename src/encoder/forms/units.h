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

// Indexed by output_type; a new form is one more row here and its record
// (forms/table.cpp checks that the two agree).
inline constexpr const form_facts *form_table[] = {&dvd_facts, &bdav_facts, &wav_facts,
                                                   &wav_extensible_facts, &wave64_facts};
inline constexpr uint32_t form_count = sizeof form_table / sizeof form_table[0];

constexpr bool table_in_type_order() {
    for (uint32_t t = 0; t < form_count; ++t)
        if (form_table[t]->output_type != t) return false;
    return true;
}
static_assert(table_in_type_order());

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

// Whether channel mode m is valid for an output type; as for quantization,
// an output type that names no form refuses only what no form takes.
constexpr bool channel_mode_valid(uint32_t output_type, uint32_t m) {
    if (const form_facts *f = facts_of(output_type)) return takes_mode(*f, m);
    for (const form_facts *f : form_table)
        if (takes_mode(*f, m)) return true;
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
    const uint32_t group = ch == 1 ? l.mono_group_values : l.group_values;
    frame_sizes s{};
    s.channels = ch;
    s.sample_bytes = ch * l.in_bytes;
    s.input_bytes = spf * s.sample_bytes;
    s.unit_bytes = f.framed ? spf * ch * l.out_bits / 8 : f.piece_bytes;
    s.group_input = (group == 0 ? 1 : group) * l.in_bytes;
    s.group_output = (group == 0 ? 1 : group) * l.out_bits / 8;
    return s;
}

// The unit size a host's buffers must hold for these settings: one frame,
// or the largest WAV piece. 0 when the output type names no form or the
// form does not take the channel mode.
constexpr uint32_t unit_bytes(uint32_t output_type, uint32_t sample_rate, uint32_t channel_mode,
                              uint32_t quantization) {
    const form_facts *f = facts_of(output_type);
    return f && takes_mode(*f, channel_mode)
               ? sizes_of(*f, sample_rate, channel_mode, quantization).unit_bytes
               : 0;
}

// The largest unit of any valid settings: what the public constant says.
constexpr uint32_t largest_unit() {
    uint32_t most = 0;
    for (const form_facts *f : form_table)
        for (uint32_t rate : module_rates)
            for (const channel_mode_row &row : channel_modes)
                for (uint32_t q = 0; q < quantization_count; ++q)
                    if (accepts(*f, q) && takes_mode(*f, row.mode)) {
                        const uint32_t n = sizes_of(*f, rate, row.mode, q).unit_bytes;
                        most = n > most ? n : most;
                    }
    return most;
}

// Every frame is a whole number of its packer's groups.
constexpr bool frames_hold_whole_groups() {
    for (const form_facts *f : form_table)
        for (uint32_t rate : module_rates)
            for (const channel_mode_row &row : channel_modes)
                for (uint32_t q = 0; q < quantization_count; ++q) {
                    const frame_sizes s = sizes_of(*f, rate, row.mode, q);
                    if (f->framed && (s.input_bytes % s.group_input != 0 ||
                                      s.unit_bytes % s.group_output != 0))
                        return false;
                }
    return true;
}
static_assert(frames_hold_whole_groups());
static_assert(largest_unit() == BREVAK_MAX_UNIT_BYTES);

}  // namespace brevak
