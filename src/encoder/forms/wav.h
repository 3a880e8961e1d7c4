/* SPDX-License-Identifier: MIT */
// WAV: a 44-byte RIFF/WAVE header, then the host's PCM unchanged (16 or
// 24-bit little-endian) in pieces of at most 1024 bytes. There is no 20-bit
// WAV of this kind: it would need 24-bit containers the host does not send.
#pragma once

#include "encoder/forms/facts.h"
#include "brevak_pcm.h"

namespace brevak {

inline constexpr form_facts wav_facts{
    OUTPUT_WAV,
    false,
    {{0, 0, 45000}},
    0b101,
    {layout16, {3, 24, 0}, {3, 24, 0}},
    1024,
};

struct output_form;
extern const output_form wav_form;

}  // namespace brevak
