/* SPDX-License-Identifier: MIT */
// What the input's readers share: a reader hands out whole sample frames of
// one encoding, as little-endian bytes, in blocks of about 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One audio stream of a container, as check lists it.
struct audio_stream_info {
    uint32_t number = 0;  // the N-th audio stream, from 0 (--audio-stream N)
    int index = 0;        // the container's own stream index
    std::string codec;    // libavcodec's name: "truehd", "pcm_bluray"
    uint32_t rate = 0, channels = 0;
    std::string layout;   // "5.1(side)"; empty when the stream states none
    std::string language, title;
    std::optional<double> seconds;
    bool is_default = false;
};

// Where the samples come from when the input holds several streams or a
// codec of its own: which stream, why, and what its length rests on.
struct stream_origin {
    std::string container;  // "Matroska / WebM"
    std::vector<audio_stream_info> streams;
    uint32_t chosen = 0;    // `number` of the stream read
    std::string why;        // "the default stream", "--audio-stream 2", "--language jpn"
    bool lossy = false;     // LPCM made from it is no better than its source
    bool length_stated = false;  // the container states the length (and the output has exactly it)
};

struct stream_facts {
    uint32_t rate = 0, channels = 0;
    sample_kind kind = sample_kind::s16;
    uint32_t pcm_bits = 0;    // significant bits of integer PCM; 0 for float and other encodings
    uint32_t exact_bits = 0;  // bits in which decoded samples are exact integers; 0 for float, lossy
    int sf_subtype = 0;      // libsndfile's name for the encoding, for messages
    std::optional<uint64_t> frames, bytes_total;
    channel_layout layout;   // as declared; empty when the input declares none
    std::string encoding;    // the encoding's name where libsndfile has none for it
    std::optional<stream_origin> origin;  // containers read through libavformat
    uint32_t frame_bytes() const { return channels * kind_bytes(kind); }
};

// A producer of whole sample frames in blocks of about 1 MiB.
class block_reader {
public:
    virtual ~block_reader() = default;
    virtual long next(const uint8_t **data) = 0;
    virtual uint64_t bytes_read() const = 0;
    // Packets the decoder could not decode (or decoded with errors) so far.
    virtual uint64_t damaged() const { return 0; }
    stream_facts facts;
    std::string error;
};

}  // namespace brevak_tool
