/* SPDX-License-Identifier: MIT */
// DVD linear PCM: the 4-byte parameter header, then frames of 80 sample
// times at 48 kHz and 160 above. 16-bit samples leave big-endian; 20 and
// 24-bit ones in groups of two sample times, first every sample's high 16
// bits, then the low bits (a byte each, or for 20 bits a nibble each).
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts dvd_facts{
    OUTPUT_DVD,
    true,
    {{48000, 80, 45000}, {0, 160, 90000}},
    0b111,
    {layout16, {3, 20, 2}, {3, 24, 2}},
    0,
};

struct output_form;
extern const output_form dvd_form;

}  // namespace brevak
