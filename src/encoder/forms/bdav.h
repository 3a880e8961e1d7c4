/* SPDX-License-Identifier: MIT */
// BDAV linear PCM: the DVD parameter header, then frames of 5 ms. 16-bit
// samples leave big-endian, 20 and 24-bit ones big-endian in 3 bytes (20-bit
// with the low 4 bits zero).
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts bdav_facts{
    OUTPUT_BDAV,
    true,
    {{48000, 240, 135000}, {96000, 480, 270000}, {0, 960, 540000}},
    0b111,
    {layout16, {3, 24, 0}, {3, 24, 0}},
    0,
};

struct output_form;
extern const output_form bdav_form;

}  // namespace brevak
