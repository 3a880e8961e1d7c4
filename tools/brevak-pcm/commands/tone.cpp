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

#include "input/readers/reader.h"
#include "commands/commands.h"
#include "base/io.h"
#include "base/text.h"
#include "module/host_callbacks.h"
#include "output/output_file.h"
#include "output/form_table.h"
#include "module/loaded_module.h"
#include "output/interrupts.h"
#include "output/unit_sink.h"
#include "brevak/pcm_facts.h"

namespace brevak_tool {
namespace {

// A sine at -6 dBFS, 16-bit; each channel a little higher than the one
// before, so that channel order shows in the output. Made in blocks.
class tone_reader final : public block_reader {
public:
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
        const uint64_t n = std::min(block_frames, *facts.frames - done_);
        const double pi = std::acos(-1.0);
        size_t fill = 0;
        for (uint64_t i = 0; i < n; ++i, ++done_)
            for (uint32_t c = 0; c < facts.channels; ++c) {
                const double freq = frequency_ * (1.0 + 0.25 * c);
                const double v = 0.5 * std::sin(2 * pi * freq * static_cast<double>(done_) / facts.rate);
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

namespace riff = brevak::riff;

// What the module takes: its rates, and a count one of its modes carries.
bool module_takes(uint32_t rate, uint32_t channels) {
    uint32_t mode = 0;
    return brevak::takes_rate(rate) && brevak::mode_of(channels, mode);
}

bool write_or_say(output_file &out, const uint8_t *data, size_t n) {
    const int e = write_all(out.fd(), data, n);
    if (e == 0) return true;
    fail(failure_code::output, out.display() + ": write error: " + std::strerror(e));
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
    if (ends(".lpcm") || (o.raw && ends(".wav")))
        return o.output + (o.raw ? ": a .wav name takes a WAV file; leave out --raw or name it .pcm"
                                 : ": a .lpcm name takes LPCM; name the tone .wav");
    if (!o.raw && riff::plain_sizes_for(data_bytes).data == riff::unknown32)
        return "a tone of " + std::to_string(data_bytes) + " bytes does not fit a WAV file";
    return {};
}


// The tone through the module's plain WAV form, as a host writes a file.
bool write_through_module(const tone_options &o, tone_reader &tone, output_file &out) {
    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        fail(failure_code::module, error);
        return false;
    }
    brevak_settings s;
    m.defaults(&s);
    s.output_type = OUTPUT_WAV;
    (void)brevak::mode_of(tone.facts.channels, s.channel_mode);
    s.sample_count = static_cast<uint32_t>(*tone.facts.frames);
    set_report_context(out.display());
    audio_object *object = m.create(&host_lookup, &s, nullptr, nullptr, tone.facts.rate);
    if (object == nullptr) {
        say(module_message(severity::error, out.display(), m.last_error()));
        return false;
    }
    unit_sink sink(out.fd(), out.display(), nullptr, false);
    bool ok = m.init(object, sink.stream()) == BREVAK_OK;
    const uint8_t *block = nullptr;
    for (long n = tone.next(&block); ok && n > 0; n = tone.next(&block))
        ok = m.put_bytes(object, block, static_cast<uint32_t>(n)) == BREVAK_OK;
    ok = m.done(object, ok ? 0 : 1) == BREVAK_OK && ok;
    m.release(object);
    return sink.flush() && ok;
}

// Elsewhere the same plain header (raw: none), then the samples.
bool write_directly(const tone_options &o, tone_reader &tone, output_file &out) {
    if (!o.raw) {
        uint8_t header[riff::plain_header_bytes];
        const riff::pcm_format format{.channels = tone.facts.channels,
                                      .rate = tone.facts.rate,
                                      .container_bits = 16,
                                      .valid_bits = 16,
                                      .mask = 0};
        riff::write_plain_header(header, format, riff::plain_sizes_for(*tone.facts.bytes_total));
        if (!write_or_say(out, header, sizeof header)) return false;
    }
    const uint8_t *block = nullptr;
    for (long n = tone.next(&block); n > 0; n = tone.next(&block))
        if (!write_or_say(out, block, static_cast<size_t>(n))) return false;
    return true;
}

}  // namespace

int run_tone(const tone_options &o) {
    const uint32_t rate = o.rate.value_or(48000);
    const uint32_t channels = o.channels.value_or(2);
    const auto frames = static_cast<uint64_t>(std::llround(o.seconds * rate));
    tone_reader tone(rate, channels, frames, o.frequency);
    if (const auto problem = tone_usage(o, *tone.facts.bytes_total)) {
        fail(failure_code::usage, *problem);
        return exit_usage;
    }
    install_signal_handlers();
    output_file out;
    std::string error;
    if (!out.open(o.output, !o.no_sync, error)) {
        fail(failure_code::output, error);
        return exit_failure;
    }
    const bool through_module = !o.raw && frames > 0 && module_takes(rate, channels);
    if (!(through_module ? write_through_module(o, tone, out) : write_directly(o, tone, out))) {
        out.discard();
        tool_message(out.display() + " was not written");
        return exit_failure;
    }
    if (!out.commit(error)) {
        fail(failure_code::output, error);
        return exit_failure;
    }
    return 0;
}

}  // namespace brevak_tool
