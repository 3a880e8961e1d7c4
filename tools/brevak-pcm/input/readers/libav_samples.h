/* SPDX-License-Identifier: MIT */
// A decoder's samples as the reader hands them on: interleaved
// little-endian bytes of one kind, exactly the values the decoder gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/readers/reader.h"

struct AVFrame;

namespace brevak_tool {

struct sample_shape {
    int format = -1;  // the frames' AVSampleFormat
    sample_kind kind = sample_kind::s16;
    uint32_t pcm_bits = 0, exact_bits = 0;
    bool unsigned8 = false;
};

// The shape of a decoder's output: its sample format and the bits it says
// its samples hold (bits_per_raw_sample; 0 where it says none, as 16-bit
// Blu-ray LPCM does). 32-bit integers of at most 24 bits are handed on as
// 24-bit samples. False with `why` for a format the tool does not take.
bool shape_of(int format, int raw_bits, bool lossless, sample_shape &shape, std::string &why);

// Appends `count` sample frames of `f` from frame `from` to `out`. False
// if a sample handed on at 24 bits has low bits set (the decoder said it
// holds no more than 24).
bool append_samples(const AVFrame &f, const sample_shape &shape, int from, int count, std::vector<uint8_t> &out);

}  // namespace brevak_tool
