// SPDX-License-Identifier: MIT
// tone: a test signal, written as a 16-bit WAV file (or raw PCM) through
// the same temporary file and rename as encode.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "block_reader.h"
#include "commands.h"
#include "common.h"
#include "host.h"
#include "output_file.h"
#include "output_forms.h"
#include "signals.h"

namespace brevak_tool {
namespace {

// A sine at -6 dBFS, 16-bit; each channel a little higher than the one
// before, so that channel order shows in the output. Made in blocks.
class tone_reader final : public block_reader {
public:
    // The length is fixed here, so bytes_total is exact before a sample is made and the header can
    // be written first. The block is sized once for 16384 frames of two-byte samples, 65536 bytes
    // in stereo, and reused by each call of next.
    tone_reader(uint32_t rate, uint32_t channels, uint64_t frames, double frequency)
        : frequency_(frequency), block_(static_cast<size_t>(block_frames) * channels * 2) {
        facts.rate = rate;
        facts.channels = channels;
        facts.kind = sample_kind::s16;
        facts.pcm_bits = facts.exact_bits = 16;
        facts.frames = frames;
        facts.bytes_total = frames * facts.frame_bytes();
    }

    long next(const uint8_t **data) override {
        // 50000 frames come out as three blocks of 16384 and one of 848; after that n is 0,
        // nothing is filled and the returned 0 tells the caller it is the end.
        const uint64_t n = std::min(block_frames, *facts.frames - done_);
        const double pi = std::acos(-1.0);
        size_t fill = 0;
        for (uint64_t i = 0; i < n; ++i, ++done_)
            for (uint32_t c = 0; c < facts.channels; ++c) {
                // At 1000 Hz the first three channels carry 1000, 1250 and 1500 Hz.
                const double freq = frequency_ * (1.0 + 0.25 * c);
                // The phase comes from the absolute frame number, not from a running sum, so the
                // wave goes on unbroken across blocks and no rounding error builds up.
                const double v = 0.5 * std::sin(2 * pi * freq * static_cast<double>(done_) / facts.rate);
                // The peak is 0.5 * 32767, about 16384, well inside 16 bits. The unsigned copy
                // makes the shifts below plain: -2 becomes 0xFFFE and is stored as FE FF, low byte
                // first.
                const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
                block_[fill++] = static_cast<uint8_t>(u & 0xFF);
                block_[fill++] = static_cast<uint8_t>(u >> 8);
            }
        *data = block_.data();
        return static_cast<long>(fill);
    }

    uint64_t bytes_read() const override { return done_ * facts.frame_bytes(); }

private:
    static constexpr uint64_t block_frames = 16384;
    double frequency_;
    uint64_t done_ = 0;
    std::vector<uint8_t> block_;
};

// The 44-byte header of a 16-bit PCM WAV file.
void wav_header(uint8_t *h, uint32_t rate, uint32_t channels, uint64_t data_bytes) {
    const wav_sizes sizes = wav_sizes_for(data_bytes);
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0", 22);
    store32le(h + 4, sizes.riff);
    h[22] = static_cast<uint8_t>(channels);
    h[23] = 0;
    store32le(h + 24, rate);
    store32le(h + 28, rate * channels * 2);
    h[32] = static_cast<uint8_t>(channels * 2);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    store32le(h + 40, sizes.data);
}

bool write_or_say(output_file &out, const uint8_t *data, size_t n) {
    const int e = write_all(out.fd(), data, n);
    if (e == 0) return true;
    tool_message(out.display() + ": write error: " + std::strerror(e));
    return false;
}

// The same name rules as encode's: a .wav name holds a WAV file, a .lpcm
// name is taken as raw big-endian LPCM.
std::optional<std::string> tone_usage(const tone_options &o, uint64_t data_bytes) {
    std::string name = o.output;
    for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto ends = [&name](const std::string &tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends(plain_lpcm_suffix) || (o.raw && ends(".wav")))
        return o.output + (o.raw ? ": a .wav name takes a WAV file; leave out --raw or name it .pcm"
                                 : ": a .lpcm name takes LPCM; name the tone .wav");
    if (!o.raw && wav_sizes_for(data_bytes).data == 0xFFFFFFFFu)
        return "a tone of " + std::to_string(data_bytes) + " bytes does not fit a WAV file";
    return {};
}

}  // namespace

int run_tone(const tone_options &o) {
    const uint32_t rate = o.rate.value_or(48000);
    const uint32_t channels = o.channels.value_or(2);
    const auto frames = static_cast<uint64_t>(std::llround(o.seconds * rate));
    tone_reader tone(rate, channels, frames, o.frequency);
    if (const auto problem = tone_usage(o, *tone.facts.bytes_total)) {
        tool_message(*problem);
        return exit_usage;
    }
    install_signal_handlers();
    output_file out;
    std::string error;
    if (!out.open(o.output, !o.no_sync, error)) {
        tool_message(error);
        return exit_failure;
    }
    if (!o.raw) {
        uint8_t header[44];
        wav_header(header, rate, channels, *tone.facts.bytes_total);
        if (!write_or_say(out, header, sizeof header)) return exit_failure;
    }
    const uint8_t *block = nullptr;
    for (long n = tone.next(&block); n > 0; n = tone.next(&block))
        if (!write_or_say(out, block, static_cast<size_t>(n))) {
            out.discard();
            tool_message(out.display() + " was not written");
            return exit_failure;
        }
    if (!out.commit(error)) {
        tool_message(error);
        return exit_failure;
    }
    return 0;
}

}  // namespace brevak_tool
