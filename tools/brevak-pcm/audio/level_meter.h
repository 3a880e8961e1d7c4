/* SPDX-License-Identifier: MIT */
// What the output's samples measure: their peak, and on request their EBU
// R128 loudness (integrated loudness, loudness range, true peak) through
// libebur128. Fed the bytes handed to the module; it changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/loudness_meter.h"

namespace brevak_tool {

class level_meter {
public:
    // `positions`: each channel's speaker (the WAVE_FORMAT_EXTENSIBLE bits;
    // 0 for a pad, unknown ones count as front channels). `sample_bytes`: 2
    // or 3 (24-bit full scale, also for 20 bits).
    level_meter(const std::vector<uint32_t> &positions, uint32_t rate, uint32_t sample_bytes, bool loudness);
    ~level_meter();
    level_meter(const level_meter &) = delete;
    level_meter &operator=(const level_meter &) = delete;

    // Whole sample frames of interleaved little-endian PCM.
    void add(const uint8_t *pcm, size_t n);
    // The peak in dBFS; nullopt for silence.
    std::optional<double> peak_dbfs() const;
    // Waits for the loudness threads to finish; add() is not called after it.
    std::optional<loudness> measured() const;

private:
    uint32_t bytes_;
    uint32_t peak_ = 0;
    std::unique_ptr<loudness_meter> loudness_;  // only with --loudness: no threads without it
};

}  // namespace brevak_tool
