/* SPDX-License-Identifier: MIT */
// What the benchmark and the instruction-count probe share: the geometries
// of the performance table, a host stream that discards everything, and
// one encoder run through the public interface.
#pragma once

#include <brevak_pcm.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "encoder/forms/units.h"

namespace brevak_bench {

struct geometry {
    const char *name;
    uint32_t output_type;
    uint32_t channel_mode;
    uint32_t sample_rate;
    uint32_t quantization;
    double target;  // least module / memcpy throughput ratio

    // One frame, or one WAV piece.
    constexpr uint32_t unit_bytes() const {
        return brevak::unit_bytes(output_type, sample_rate, channel_mode, quantization);
    }
    // The host's bytes that become one unit: more than unit_bytes() only
    // where DVD's 20-bit layout packs 3 bytes into 2.5.
    constexpr uint32_t input_unit_bytes() const {
        const brevak::form_facts &f = *brevak::facts_of(output_type);
        return f.framed ? brevak::sizes_of(f, sample_rate, channel_mode, quantization).input_bytes
                        : unit_bytes();
    }
};

// 16, 20 and 24 bits, 1 to 8 channels, the three rates, the largest
// frames of each form (BDAV's 192 kHz ones, 11 to 23 KB) and the smallest.
inline constexpr geometry geometries[] = {
    {"dvd_48k_mono", OUTPUT_DVD, 0, 48000, 0, 0.70},
    {"dvd_48k_stereo", OUTPUT_DVD, 1, 48000, 0, 0.80},
    {"dvd_96k_stereo", OUTPUT_DVD, 1, 96000, 0, 0.85},
    {"dvd_192k_stereo", OUTPUT_DVD, 1, 192000, 0, 0.70},
    {"dvd_48k_3ch", OUTPUT_DVD, 2, 48000, 0, 0.70},
    {"dvd_48k_5ch", OUTPUT_DVD, 4, 48000, 0, 0.70},
    {"dvd_48k_8ch", OUTPUT_DVD, 7, 48000, 0, 0.70},
    {"dvd_192k_8ch", OUTPUT_DVD, 7, 192000, 0, 0.70},
    {"bdav_48k_mono", OUTPUT_BDAV, 0, 48000, 0, 0.70},
    {"bdav_48k_stereo", OUTPUT_BDAV, 1, 48000, 0, 0.85},
    {"bdav_96k_stereo", OUTPUT_BDAV, 1, 96000, 0, 0.70},
    {"bdav_48k_4ch", OUTPUT_BDAV, 3, 48000, 0, 0.70},
    {"bdav_192k_6ch", OUTPUT_BDAV, 5, 192000, 0, 0.90},
    {"bdav_48k_8ch", OUTPUT_BDAV, 7, 48000, 0, 0.70},
    {"bdav_192k_8ch", OUTPUT_BDAV, 7, 192000, 0, 0.70},
    {"wav_48k_stereo", OUTPUT_WAV, 1, 48000, 0, 0.90},
    {"wav_48k_stereo_24bit", OUTPUT_WAV, 1, 48000, 2, 0.70},
    {"dvd_48k_mono_20bit", OUTPUT_DVD, 0, 48000, 1, 0.70},
    {"dvd_48k_stereo_20bit", OUTPUT_DVD, 1, 48000, 1, 0.70},
    {"dvd_48k_6ch_20bit", OUTPUT_DVD, 5, 48000, 1, 0.70},
    {"dvd_48k_7ch_20bit", OUTPUT_DVD, 6, 48000, 1, 0.70},
    {"dvd_192k_8ch_20bit", OUTPUT_DVD, 7, 192000, 1, 0.70},
    {"bdav_48k_stereo_20bit", OUTPUT_BDAV, 1, 48000, 1, 0.70},
    {"bdav_192k_8ch_20bit", OUTPUT_BDAV, 7, 192000, 1, 0.70},
    {"dvd_48k_mono_24bit", OUTPUT_DVD, 0, 48000, 2, 0.70},
    {"dvd_48k_stereo_24bit", OUTPUT_DVD, 1, 48000, 2, 0.70},
    {"dvd_96k_stereo_24bit", OUTPUT_DVD, 1, 96000, 2, 0.70},
    {"dvd_48k_5ch_24bit", OUTPUT_DVD, 4, 48000, 2, 0.70},
    {"dvd_48k_8ch_24bit", OUTPUT_DVD, 7, 48000, 2, 0.70},
    {"dvd_192k_8ch_24bit", OUTPUT_DVD, 7, 192000, 2, 0.70},
    {"bdav_48k_mono_24bit", OUTPUT_BDAV, 0, 48000, 2, 0.70},
    {"bdav_48k_stereo_24bit", OUTPUT_BDAV, 1, 48000, 2, 0.70},
    {"bdav_48k_8ch_24bit", OUTPUT_BDAV, 7, 48000, 2, 0.70},
    {"bdav_192k_6ch_24bit", OUTPUT_BDAV, 5, 192000, 2, 0.70},
    {"bdav_192k_8ch_24bit", OUTPUT_BDAV, 7, 192000, 2, 0.70},
};

// Every row names settings the module takes.
constexpr bool every_row_valid() {
    for (const geometry &g : geometries)
        if (g.unit_bytes() == 0 || !brevak::takes_rate(g.sample_rate) ||
            !brevak::quantization_valid(g.output_type, g.quantization))
            return false;
    return true;
}
static_assert(every_row_valid());

inline constexpr uint32_t call_bytes = 64 * 1024;

// Lends one reused buffer, takes every write whole, ignores marks.
struct null_stream {
    out_stream base;
    uint8_t *buffer;
    uint32_t size;
};

inline null_stream *as_null(out_stream *s) { return reinterpret_cast<null_stream *>(s); }

inline null_stream make_null_stream(uint8_t *buffer, uint32_t size) {
    null_stream s{};
    s.base.get_buffer = [](out_stream *st, uint32_t) { return as_null(st)->buffer; };
    s.base.write = [](out_stream *, int32_t count) { return count; };
    s.base.buffer_size = [](out_stream *st) { return as_null(st)->size; };
    s.base.mark = [](out_stream *, int32_t, uint32_t, void *, uint8_t) {};
    s.buffer = buffer;
    s.size = size;
    return s;
}

// Larger than the largest unit (and its input), so no unit ever meets a
// full buffer.
inline constexpr uint32_t host_buffer_bytes = 32 * 1024;
constexpr bool every_unit_fits() {
    for (const geometry &g : geometries)
        if (g.unit_bytes() >= host_buffer_bytes || g.input_unit_bytes() >= host_buffer_bytes)
            return false;
    return true;
}
static_assert(every_unit_fits());

inline brevak_function no_callbacks(const char *) { return nullptr; }

inline audio_object *open_encoder(const geometry &g, null_stream &s) {
    brevak_settings settings;
    brevakDefaults(&settings);
    settings.output_type = g.output_type;
    settings.channel_mode = g.channel_mode;
    settings.quantization = g.quantization;
    audio_object *a = brevakNew(no_callbacks, &settings, nullptr, nullptr, g.sample_rate);
    if (a == nullptr) return nullptr;
    if (brevakInit(a, &s.base) != BREVAK_OK) {
        brevakFree(a);
        return nullptr;
    }
    return a;
}

// Hands pcm over in calls of call_bytes; false when a call fails.
inline bool feed(audio_object *a, const uint8_t *pcm, size_t n) {
    for (size_t at = 0; at < n; at += call_bytes) {
        const size_t left = n - at;
        const auto len = static_cast<uint32_t>(left < call_bytes ? left : call_bytes);
        if (brevakPutBytes(a, pcm + at, len) != BREVAK_OK) return false;
    }
    return true;
}

inline bool close_encoder(audio_object *a) {
    const bool ok = brevakDone(a, 0) == BREVAK_OK;
    brevakFree(a);
    return ok;
}

// Noise-like PCM, written once so that every page is really there.
inline std::unique_ptr<uint8_t[]> make_pcm(size_t n) {
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[n]);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i += sizeof x) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(pcm.get() + i, &x, n - i < sizeof x ? n - i : sizeof x);
    }
    return pcm;
}

}  // namespace brevak_bench
