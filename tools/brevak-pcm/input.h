// Audio input: a file libsndfile reads, or headerless 16-bit little-endian
// PCM; both deliver interleaved 16-bit samples. An optional libsoxr stage
// changes the rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevak_tool {

struct input_request {
    std::string name;  // a path, or "-" for standard input
    bool raw = false;
    uint32_t raw_rate = 0;
    uint32_t raw_channels = 0;
    bool convert = false;  // let libsndfile turn other encodings into 16 bits
};

class audio_source {
public:
    virtual ~audio_source() = default;
    virtual uint32_t rate() const = 0;
    virtual uint32_t channels() const = 0;
    // Sample frames to come, when known before reading.
    virtual std::optional<uint64_t> frames() const = 0;
    // Bytes of input consumed so far and in all, for the progress line.
    virtual uint64_t bytes_read() const = 0;
    virtual std::optional<uint64_t> bytes_total() const = 0;
    // Reads up to `max_frames` interleaved sample frames; 0 at the end.
    // Returns -1 with `error()` set when the input is broken.
    virtual long read(int16_t *out, size_t max_frames) = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;
};

// Opens the input; on failure returns null with the reason in `error`.
// Encodings other than 16-bit PCM are refused unless the request asks for
// conversion.
std::unique_ptr<audio_source> open_input(const input_request &request, std::string &error);

// What the file is, for `check INPUT`: its rate, channel count and whether
// it holds 16-bit PCM.
struct input_facts {
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool pcm16 = false;
    std::string encoding;  // e.g. "24-bit PCM"
};
bool probe_input(const input_request &request, input_facts &facts, std::string &error);

// Wraps `inner` in a high-quality libsoxr conversion to `rate`. When the
// input length is known the output has exactly round(length * out / in)
// sample frames.
std::unique_ptr<audio_source> resample(std::unique_ptr<audio_source> inner, uint32_t rate,
                                       std::string &error);

// Sample frames a conversion from `in_rate` to `out_rate` yields for
// `frames` input frames.
uint64_t resampled_length(uint64_t frames, uint32_t in_rate, uint32_t out_rate);

}  // namespace brevak_tool
