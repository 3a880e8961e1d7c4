/* SPDX-License-Identifier: MIT */
// The output geometries the tests sweep, with their sizes from the module's
// own form table, and one splitter of a stream into calls.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "encoder/forms/units.h"

namespace fake {

struct Geometry {
    uint32_t type, mode, rate, quantization;

    brevak::frame_sizes sizes() const {
        return brevak::sizes_of(*brevak::facts_of(type), rate, mode, quantization);
    }
    int64_t ticks() const { return brevak::geometry_at(*brevak::facts_of(type), rate).frame_ticks; }
    std::string name() const {
        static const char *const types[] = {"dvd", "bdav", "wav"};
        return std::string(types[type]) + "_" + std::to_string(rate / 1000) + "k_mode" +
               std::to_string(mode) + "_" + std::to_string(16 + 4 * quantization) + "bit";
    }
};

// Every LPCM rate and channel mode at the given quantization.
inline std::vector<Geometry> lpcm_geometries(uint32_t quantization) {
    std::vector<Geometry> out;
    for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV})
        for (uint32_t rate : {48000u, 96000u, 192000u})
            for (uint32_t mode : {0u, 1u, 5u, 9u}) out.push_back({type, mode, rate, quantization});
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
