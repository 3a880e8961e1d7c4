/* SPDX-License-Identifier: MIT */
// The output geometries the tests sweep, with the sizes and times each one
// must have, from the tests' own tables (never from the module's), and one
// splitter of a stream into calls.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"

namespace fake {

// Channels per channel mode; 0: no form takes it.
inline constexpr uint32_t mode_channels[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 2};

struct Geometry {
    uint32_t type, mode, rate, quantization;

    uint32_t channels() const { return mode < 10 ? mode_channels[mode] : 0; }
    // Sample times per frame: DVD 80 at 48 kHz and 160 above, BDAV 5 ms.
    uint32_t frame_samples() const {
        if (type == OUTPUT_DVD) return rate == 48000 ? 80 : 160;
        return rate == 48000 ? 240 : rate == 96000 ? 480 : 960;
    }
    // The time step of a frame, in 27 MHz ticks.
    int64_t ticks() const {
        if (type == OUTPUT_DVD) return rate == 48000 ? 45000 : 90000;
        if (type == OUTPUT_BDAV) return rate == 48000 ? 135000 : rate == 96000 ? 270000 : 540000;
        return 45000;
    }
    uint32_t in_width() const { return quantization == 0 ? 2 : 3; }
    uint32_t out_bits() const {
        if (quantization == 0) return 16;
        return type == OUTPUT_DVD && quantization == 1 ? 20 : 24;
    }
    uint32_t input_bytes() const { return frame_samples() * channels() * in_width(); }
    uint32_t unit_bytes() const {
        return type >= OUTPUT_WAV ? 1024 : frame_samples() * channels() * out_bits() / 8;
    }
    std::string name() const {
        static const char *const types[] = {"dvd", "bdav", "wav", "wavx", "w64"};
        return std::string(types[type]) + "_" + std::to_string(rate / 1000) + "k_mode" +
               std::to_string(mode) + "_" + std::to_string(16 + 4 * quantization) + "bit";
    }
};

// Every rate, channel mode and depth each form takes.
inline std::vector<Geometry> every_geometry() {
    std::vector<Geometry> out;
    for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV, OUTPUT_WAV, OUTPUT_WAV_EXTENSIBLE, OUTPUT_WAVE64})
        for (uint32_t rate : {48000u, 96000u, 192000u})
            for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u})
                for (uint32_t q : {0u, 1u, 2u}) {
                    const bool odd = mode == 2 || mode == 4 || mode == 6;
                    if ((type == OUTPUT_BDAV && odd) || (type == OUTPUT_WAV && q == 1)) continue;
                    out.push_back({type, mode, rate, q});
                }
    return out;
}

// Call sizes that add up to total: each at most largest, some of them 0,
// and all but perhaps the last a multiple of step.
inline std::vector<uint32_t> random_split(size_t total, uint32_t largest, std::mt19937 &rng,
                                          uint32_t step = 1) {
    std::vector<uint32_t> calls;
    while (total != 0) {
        auto n = static_cast<uint32_t>(rng() % (largest + 1));
        n -= n % step;
        if (n > total) n = static_cast<uint32_t>(total);
        calls.push_back(n);
        total -= n;
    }
    return calls;
}

}  // namespace fake
