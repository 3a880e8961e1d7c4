/* SPDX-License-Identifier: MIT */
// The HDMV LPCM stream in an audio-only BDAV transport stream (192-byte
// packets with the 4-byte arrival-time prefix), through libavformat's
// MPEG-TS muxer in M2TS mode. Each unit the sink hands over (a frame with
// its HDMV header) is one pcm_bluray packet, copied, never re-encoded;
// its time stamps come from the sample counts, at 90 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "output/unit_sink.h"

namespace brevak_tool {

class m2ts_writer final : public unit_consumer {
public:
    m2ts_writer();
    ~m2ts_writer() override;
    m2ts_writer(const m2ts_writer &) = delete;
    m2ts_writer &operator=(const m2ts_writer &) = delete;

    // Starts the stream on `fd`: `rate` Hz, `channels` stored (the pad of an
    // odd layout included), `bits` per sample; false with `error`.
    bool open(int fd, const std::string &display, uint32_t rate, uint32_t channels, uint32_t bits,
              std::string &error);
    bool take(const uint8_t *unit, size_t n) override;
    // Bytes of the transport stream written so far.
    uint64_t bytes() const;
    // Writes the muxer's last packets; false with `error`.
    bool finish(std::string &error);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// Whether this build writes M2TS (FFmpeg's libraries were found).
bool m2ts_available();

}  // namespace brevak_tool
