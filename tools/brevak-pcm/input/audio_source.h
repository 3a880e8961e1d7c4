/* SPDX-License-Identifier: MIT */
// Audio input as the module takes it: interleaved little-endian PCM at the
// target depth, in the target's channel order, at the target rate. A reader
// from the readers' table (readers/reader_table.h) and the stages that follow it
// (stages/), chosen once the input's facts are known.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/readers/reader.h"
#include "input/readers/request.h"
#include "input/stages/conform.h"

namespace brevak_tool {


// The input as read, before any stage changed it (for the report).
struct input_facts {
    std::string encoding;  // libsndfile's or libavcodec's name of it
    uint32_t rate = 0, channels = 0;
    uint32_t bits = 0;     // of integer PCM; 0 for float and other encodings
    std::optional<uint64_t> frames;
    std::optional<stream_origin> origin;  // a container's: its streams and the one read
    uint64_t damaged = 0;                 // packets the decoder could not decode
};

class audio_source {
public:
    virtual ~audio_source() = default;
    virtual uint32_t rate() const = 0;              // as handed to the module (after resampling)
    virtual uint32_t channels() const = 0;          // as handed to the module (after mapping)
    virtual uint32_t bytes_per_sample() const = 0;  // 2 at 16 bits, 3 at 20 and 24
    virtual std::optional<uint64_t> frames() const = 0;  // sample frames to come, when known
    virtual uint64_t bytes_read() const = 0;             // input consumed, for the progress line
    virtual std::optional<uint64_t> bytes_total() const = 0;
    virtual std::string layout_name() const = 0;  // e.g. "5.1(side)", for the summary
    // The WAVE_FORMAT_EXTENSIBLE mask of the channels as handed over (0: no
    // positions to state), and whether they are the count's default layout.
    virtual uint32_t channel_mask() const = 0;
    // Each channel's speaker as handed over (0: a silent pad or none known).
    virtual std::vector<uint32_t> positions() const = 0;
    virtual bool default_layout() const = 0;
    virtual uint64_t clipped() const = 0;         // samples clipped so far by conversion
    virtual uint64_t nonfinite() const = 0;       // NaN and infinite float samples, made 0
    virtual bool dithered() const = 0;            // reduced with TPDF dither
    virtual input_facts input() const = 0;
    // What --speed, --trim, --remix, --normalize and the others did (so
    // far, for the padding at the end).
    virtual conform_facts conform() const { return {}; }
    // The next block of interleaved little-endian PCM in the target's channel order, about 1 MiB, a
    // whole number of sample frames; valid until the next call. Returns its bytes, 0 at the end, or -1
    // with error() set (the input is broken: cut short, mid-sample, unreadable...).
    virtual long next(const uint8_t **data) = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;
};

// Opens the input and plans the whole conversion; null with the reason in `error` (exit 1) when the
// input cannot be read or cannot become what was asked (a layout that cannot map, an encoding that
// needs --convert, ...). Messages name the input ("standard input" for "-") and the option that would
// help.
std::unique_ptr<audio_source> open_input(const input_request &request, std::string &error);

}  // namespace brevak_tool
