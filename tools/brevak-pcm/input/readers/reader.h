/* SPDX-License-Identifier: MIT */
// What the input's readers share: a reader hands out whole sample frames of
// one encoding, as little-endian bytes, in blocks of about 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/channel_layouts.h"
#include "input/readers/request.h"

namespace brevak_tool {

inline constexpr size_t block_bytes = size_t{1} << 20;

// How samples arrive from a reader: little-endian interleaved bytes.
enum class sample_kind { s16, s24, s32, f32, f64 };

inline uint32_t kind_bytes(sample_kind k) {
    switch (k) {
    case sample_kind::s16: return 2;
    case sample_kind::s24: return 3;
    case sample_kind::s32:
    case sample_kind::f32: return 4;
    case sample_kind::f64: return 8;
    }
    return 0;
}

struct stream_facts {
    uint32_t rate = 0, channels = 0;
    sample_kind kind = sample_kind::s16;
    uint32_t pcm_bits = 0;    // significant bits of integer PCM; 0 for float and other encodings
    uint32_t exact_bits = 0;  // bits in which decoded samples are exact integers; 0 for float, lossy
    int sf_subtype = 0;      // libsndfile's name for the encoding, for messages
    std::optional<uint64_t> frames, bytes_total;
    channel_layout layout;   // as declared; empty when the input declares none
    uint32_t frame_bytes() const { return channels * kind_bytes(kind); }
};

// A producer of whole sample frames in blocks of about 1 MiB.
class block_reader {
public:
    virtual ~block_reader() = default;
    virtual long next(const uint8_t **data) = 0;
    virtual uint64_t bytes_read() const = 0;
    stream_facts facts;
    std::string error;
};

}  // namespace brevak_tool
