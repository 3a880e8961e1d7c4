/* SPDX-License-Identifier: MIT */
// The RIFF/WAVE fast path: a parser of the header that lets PCM and float
// WAV data be read as bytes, from files and pipes alike, and the reader
// that does so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

struct wav_format {
    bool is_float = false;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;  // container bits per sample: 16, 24 or 32 (PCM), 32 or 64 (float)
    uint32_t valid_bits = 0;  // WAVE_FORMAT_EXTENSIBLE's: what the samples hold (0: all of `bits`)
    std::optional<uint32_t> mask;       // WAVE_FORMAT_EXTENSIBLE channel mask
    std::optional<uint64_t> data_size;  // none: "read to the end" (announced as 0 or 0xFFFFFFFF)
    uint32_t frame_bytes() const { return channels * bits / 8; }
};

enum class wav_parse {
    ok,         // positioned at the first data byte
    other,      // not a WAV this parser reads: hand the input to libsndfile
    broken,     // a WAV that cannot be read; `why` says what is wrong
};

wav_parse parse_wav(fd_input &in, wav_format &format, std::string &why);

// The readers' row: a WAV this parser reads, as bytes; not this reader's
// (null, error empty, `in` kept whole) when it is another format.
std::unique_ptr<block_reader> open_wav(const input_request &r, std::unique_ptr<fd_input> &in,
                                       std::string &error);

}  // namespace brevak_tool
