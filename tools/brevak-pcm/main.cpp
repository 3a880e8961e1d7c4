// SPDX-License-Identifier: MIT
// brevak-pcm: a command-line host for the brevak_pcm module. It loads the
// module at run time, as an authoring application does, and turns audio
// files into DVD LPCM, BDAV LPCM or WAV through it.
//
// The parts: the source (input.h) delivers blocks of PCM in the target's
// order, the module (module.h) frames them, the sink (sink.h) buffers the
// units into the output, the index writer (index_writer.h) streams the
// --units CSV. This file holds the options and the wiring.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host.h"
#include "index_writer.h"
#include "input.h"
#include "module.h"
#include "sink.h"

namespace brevak_tool {
namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// An input read through a standard input that was closed at start (and
// now reads /dev/null).
bool stdin_closed(const std::string &input) {
    return closed_at_start(STDIN_FILENO) && (input == "-" || named_descriptor(input) == STDIN_FILENO);
}

// ---------------------------------------------------------------- numbers

// Every numeric option is taken whole: digits only (a sign for signed
// ones), within range; anything else is a usage error.
template <typename T>
T parse_whole(const std::string &option, const std::string &text, T lo, T hi) {
    T value{};
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign for an unsigned type: "-1" is a whole
    // number, below the range.
    const bool negative = std::is_unsigned_v<T> && text.size() > 1 && text[0] == '-' &&
                          std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!negative && (text.empty() || ec == std::errc::invalid_argument || p != end))
        throw CLI::ValidationError(option, "'" + text + "' is not a whole number");
    if (negative || ec == std::errc::result_out_of_range || value < lo || value > hi)
        throw CLI::ValidationError(option, "'" + text + "' is out of range " + std::to_string(lo) +
                                               " to " + std::to_string(hi));
    return value;
}

double parse_real(const std::string &option, const std::string &text, double lo, double hi) {
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || p != end || !std::isfinite(value))
        throw CLI::ValidationError(option, "'" + text + "' is not a finite number");
    if (value < lo || value > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        throw CLI::ValidationError(option, "'" + text + "' is out of range " + range);
    }
    return value;
}

template <typename T>
CLI::Option *add_whole(CLI::App *cmd, const std::string &name, std::optional<T> &target, T lo, T hi,
                       const std::string &help) {
    return cmd
        ->add_option_function<std::string>(
            name, [&target, name, lo, hi](const std::string &v) { target = parse_whole<T>(name, v, lo, hi); },
            help)
        ->type_name("N");
}

CLI::Option *add_real(CLI::App *cmd, const std::string &name, double &target, double lo, double hi,
                      const std::string &help) {
    return cmd
        ->add_option_function<std::string>(
            name, [&target, name, lo, hi](const std::string &v) { target = parse_real(name, v, lo, hi); },
            help)
        ->type_name("X");
}

// ---------------------------------------------------------------- settings

// 1 to 8 channels have their own modes (the count minus one); any other
// count goes to the module's checks unchanged so that its P007 names it.
uint32_t mode_for_channels(uint32_t channels) {
    return channels >= 1 && channels <= 8 ? channels - 1 : channels;
}

// Channels a valid mode carries, or 0 for a mode the module refuses.
uint32_t channels_of_mode(uint32_t mode) {
    return mode <= 7 ? mode + 1 : mode == 9 ? 2 : 0;
}

// The module's checks pass mode 9 as two channels, so an input of 9
// channels (or a forced mode that does not fit the input) would be framed
// with the wrong sample size: refuse it here.
std::optional<std::string> channel_mismatch(uint32_t mode, uint32_t channels) {
    const uint32_t carried = channels_of_mode(mode);
    if (carried == 0 || carried == channels) return {};
    return std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
           " do not fit channel mode " + std::to_string(mode) + " (" + std::to_string(carried) +
           " channel" + (carried == 1 ? "" : "s") + "); the module takes 1 to 8 channels";
}

const char *format_title(uint32_t output_type) {
    switch (output_type) {
    case OUTPUT_BDAV: return "BDAV LPCM";
    case OUTPUT_WAV: return "WAV";
    default: return "DVD LPCM";
    }
}

struct finding {
    int32_t code;
    std::string text;
};

// The module's own enumeration: every problem of the settings, in order.
std::vector<finding> enumerate_findings(const module &m, const brevak_settings &s, int32_t stream_type,
                                        uint32_t rate) {
    std::vector<std::string> texts;
    std::vector<finding> out;
    capture_reports(&texts);
    int32_t code = m.check_first(&host_lookup, &s, stream_type, rate);
    // The checks are finitely many; the bound only guards against a broken
    // module that never returns 0.
    for (int guard = 0; code != BREVAK_OK && guard < 64; ++guard) {
        out.push_back({code, texts.empty() ? std::string("(no message)") : texts.back()});
        texts.clear();
        code = m.check_next(&s, stream_type, rate);
    }
    capture_reports(nullptr);
    return out;
}

std::string hex(int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
    return buf;
}

// ---------------------------------------------------------------- options

// What encode takes; check takes the same, so that it sees what encode
// would do.
struct job_options {
    std::string module_path;
    std::string input;
    std::string output;
    std::optional<std::string> format;
    bool emphasis = false;
    bool mute = false;
    std::optional<uint32_t> dynamic_range;
    std::optional<uint32_t> channel_mode;
    bool frames_only = false;
    bool header = false;
    std::string units;
    bool convert = false;
    std::optional<uint32_t> resample_rate;
    bool keep_channels = false;
    std::string layout;
    bool no_dither = false;
    std::optional<uint32_t> bits;
    bool strict = false;
    bool raw = false;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> channels;
    bool no_sync = false;
    bool quiet = false;
    int32_t stream_type = 0;  // check only
};

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The output's form, from --format or else the name: ".wav" is WAV,
// anything else DVD LPCM; a ".lpcm" name gets plain frames (what mplex
// takes under that name) unless --header asks for the parameter header.
struct output_form {
    uint32_t output_type = OUTPUT_DVD;
    bool header = true;
};

std::optional<std::string> resolve_form(const job_options &o, output_form &f) {
    const std::string name = lower(o.output);
    const bool wav_name = ends_with(name, ".wav");
    const bool lpcm_name = ends_with(name, ".lpcm");
    const std::string format = o.format.value_or(wav_name ? "wav" : "dvd");
    f.output_type = format == "bdav" ? OUTPUT_BDAV : format == "wav" ? OUTPUT_WAV : OUTPUT_DVD;
    if (wav_name && f.output_type != OUTPUT_WAV)
        return o.output + ": a .wav name takes --format wav; name LPCM output .lpcm";
    if (lpcm_name && f.output_type == OUTPUT_WAV)
        return o.output + ": a .lpcm name takes LPCM; name WAV output .wav";
    if (f.output_type == OUTPUT_WAV && (o.frames_only || o.header))
        return std::string(o.frames_only ? "--frames-only" : "--header") + " applies to --format dvd and bdav";
    f.header = o.header || (!o.frames_only && !lpcm_name);
    return {};
}

std::optional<std::string> resolve_raw(const job_options &o) {
    if (o.raw && (!o.rate || !o.channels)) return "--raw needs --rate and --channels";
    return {};
}

// Outputs that are the input, or each other, by device and inode.
std::optional<std::string> same_file(const job_options &o) {
    const auto in = identify(o.input, STDIN_FILENO);
    const auto out = identify(o.output, STDOUT_FILENO);
    const auto units = o.units.empty() ? file_identity{} : identify(o.units, STDOUT_FILENO);
    if (in.same_as(out))
        return output_name(o.output) + " is the input " + input_name(o.input) + "; choose another output";
    if (in.same_as(units)) return "--units " + output_name(o.units) + " is the input " + input_name(o.input);
    if (out.same_destination(units) || (o.units == "-" && o.output == "-"))
        return "--units " + output_name(o.units) + " is the output " + output_name(o.output);
    return {};
}

input_request make_request(const job_options &o, const output_form &f) {
    input_request r;
    r.name = o.input;
    r.raw = o.raw;
    r.raw_rate = o.rate.value_or(0);
    r.raw_channels = o.channels.value_or(0);
    r.convert = o.convert;
    r.bits = o.bits.value_or(16);
    r.dither = !o.no_dither;
    r.resample_rate = o.resample_rate;
    r.layout = o.layout;
    r.bdav = f.output_type == OUTPUT_BDAV;
    r.keep_channels = o.keep_channels;
    return r;
}

// ---------------------------------------------------------------- plan

// Everything decided before the first byte: the source, the settings and
// every problem with them. encode and check both come through here.
struct plan {
    std::unique_ptr<audio_source> source;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t bytes_per_sample = 2;
    brevak_settings settings{};
    std::vector<finding> findings;
    std::vector<std::string> own;
    std::vector<std::string> warnings;  // legal for the module, not for the disc
    std::optional<std::string> hint;
};

// Settings the module takes but a DVD-Video disc does not; the codes are
// the tool's own, apart from the module's P-numbers.
std::vector<std::string> dvd_video_warnings(uint32_t rate, uint32_t channels, uint32_t bits) {
    std::vector<std::string> out;
    if (rate > 96000)
        out.push_back("W001:" + std::to_string(rate) + " Hz LPCM is not allowed on DVD-Video (48000 or 96000)");
    // The disc's limit for LPCM: 6.144 Mbit/s.
    const uint64_t bit_rate = uint64_t{rate} * channels * bits;
    if (bit_rate > 6144000) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "W002:%u Hz x %u-bit x %u channels is %.3f Mbit/s of LPCM, above DVD-Video's 6.144",
                      rate, bits, channels, static_cast<double>(bit_rate) / 1e6);
        out.emplace_back(text);
    }
    return out;
}

// Bits one sample takes in the output: DVD packs 20-bit samples, BDAV and
// WAV carry 20 and 24 bits in 3 bytes.
uint32_t output_sample_bits(uint32_t output_type, uint32_t bits) {
    return output_type == OUTPUT_DVD || bits == 16 ? bits : 24;
}

// The nearest rate the module takes at or above `rate`.
uint32_t resample_target(uint32_t rate) {
    for (uint32_t r : {48000u, 96000u}) if (rate <= r) return r;
    return 192000;
}

bool prepare(const module &m, const job_options &o, const output_form &f, plan &p, std::string &error) {
    if (!o.input.empty()) {
        p.source = open_input(make_request(o, f), error);
        if (!p.source) return false;
        p.rate = p.source->rate();
        p.channels = p.source->channels();
        p.bytes_per_sample = p.source->bytes_per_sample();
    } else {
        p.rate = o.rate.value_or(48000);
        p.channels = o.channels.value_or(2);
        // As encode would: BDAV gives mono a silent second channel.
        if (f.output_type == OUTPUT_BDAV && p.channels == 1 && !o.keep_channels) p.channels = 2;
    }
    const uint32_t mode = o.channel_mode.value_or(mode_for_channels(p.channels));
    brevak_settings &s = p.settings;
    m.defaults(&s);
    s.channel_mode = mode;
    s.output_type = f.output_type;
    s.emphasis = o.emphasis ? 1 : 0;
    s.mute = o.mute ? 1 : 0;
    const uint32_t bits = o.bits.value_or(16);
    s.quantization = bits == 24 ? 2 : bits == 20 ? 1 : 0;
    if (o.dynamic_range) s.dynamic_range = *o.dynamic_range;
    // WAV announces the real length; an unknown one as 0xFFFFFFFF, which
    // the module writes as "read to the end", patched afterwards where the
    // output can be rewritten.
    const auto known = p.source ? p.source->frames() : std::nullopt;
    s.sample_count = known ? static_cast<uint32_t>(std::min<uint64_t>(*known, 0xFFFFFFFFu)) : 0xFFFFFFFFu;

    p.findings = enumerate_findings(m, s, o.stream_type, p.rate);
    if (const auto mismatch = channel_mismatch(mode, p.channels)) p.own.push_back(*mismatch);
    // The module's P007 names only the count; say which layout that is.
    const bool has_mode = p.channels == 1 || p.channels == 2 || p.channels == 6;
    if (p.source && !o.channel_mode && !has_mode) {
        const std::string count = std::to_string(p.channels) + " channels";
        const std::string name = p.source->layout_name();
        p.own.push_back(count + (name.empty() || name == count ? "" : " (" + name + ")") +
                        ": no channel mode of the module carries them (it takes mono, stereo and 5.1)");
    }
    if (f.output_type == OUTPUT_DVD) p.warnings = dvd_video_warnings(p.rate, p.channels, bits);
    const bool rate_refused = std::any_of(p.findings.begin(), p.findings.end(),
                                          [](const finding &x) { return x.code == BREVAK_ERR_SAMPLE_RATE; });
    if (rate_refused && p.source && !o.resample_rate)
        p.hint = std::to_string(p.rate) + " Hz input: --resample " +
                 std::to_string(resample_target(p.rate)) + " converts it";
    return true;
}

// Why the first block of `input` came back empty (`got` <= 0): the input
// breaks off at once, or holds no audio.
std::string no_first_block(const audio_source &source, const std::string &input, long got) {
    return got < 0 ? source.error() : input_name(input) + " has no audio";
}

// ---------------------------------------------------------------- encode

class progress_line {
public:
    explicit progress_line(bool on) : on_(on), start_(clock::now()), last_(start_) {}

    void update(uint64_t done, std::optional<uint64_t> total) {
        if (!on_) return;
        const auto now = clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const double secs = std::chrono::duration<double>(now - start_).count();
        const double speed = secs > 0 ? static_cast<double>(done) / secs : 0;
        char line[160];
        if (total && *total > 0) {
            const double frac = std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
            const double left = speed > 0 ? static_cast<double>(*total - std::min(done, *total)) / speed : 0;
            std::snprintf(line, sizeof line, "\r%5.1f%%  %.1f of %.1f MB  %.1f MB/s  %d:%02d left",
                          frac * 100, static_cast<double>(done) / 1e6, static_cast<double>(*total) / 1e6,
                          speed / 1e6, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%.1f MB  %.1f MB/s", static_cast<double>(done) / 1e6,
                          speed / 1e6);
        }
        std::fputs(line, stderr);
        std::fputs("\033[K", stderr);
        shown_ = true;
    }

    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    bool shown_ = false;
    clock::time_point start_;
    clock::time_point last_;
};

void store32le(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The module's object for one run; freed however the run ends.
struct session {
    const module &m;
    audio_object *object = nullptr;
    ~session() {
        if (object != nullptr) m.release(object);
    }
};

void print_summary(const job_options &o, const plan &p, const unit_sink &sink, uint64_t frames) {
    const uint64_t units = sink.units();
    const uint64_t headers = sink.header_left_out() || units == 0 ? 0 : 1;
    const char *body = p.settings.output_type == OUTPUT_WAV ? "pieces" : "frames";
    const std::string layout = p.source->layout_name();
    std::string clipped;
    if (const uint64_t c = p.source->clipped(); c > 0)
        clipped = "; " + std::to_string(c) + " sample" + (c == 1 ? "" : "s") + " clipped";
    std::fprintf(stderr,
                 "brevak-pcm: %s: %s, %u Hz, %u channel%s%s%s%s: %llu units (%llu header + %llu %s), "
                 "%llu bytes, %.3f s%s\n",
                 output_name(o.output).c_str(), format_title(p.settings.output_type), p.rate, p.channels,
                 p.channels == 1 ? "" : "s", layout.empty() ? "" : " (", layout.c_str(),
                 layout.empty() ? "" : ")", static_cast<unsigned long long>(units),
                 static_cast<unsigned long long>(headers), static_cast<unsigned long long>(units - headers),
                 body, static_cast<unsigned long long>(sink.bytes()),
                 static_cast<double>(frames) / p.rate, clipped.c_str());
}

int run_encode(const job_options &o) {
    output_form form;
    for (const auto &problem : {resolve_raw(o), resolve_form(o, form), same_file(o)})
        if (problem) {
            tool_message(*problem);
            return exit_usage;
        }
    if (stdin_closed(o.input) || (o.output == "-" && closed_at_start(STDOUT_FILENO))) {
        tool_message(stdin_closed(o.input) ? "standard input is closed" : "standard output is closed");
        return exit_failure;
    }
    // A larger input pipe lets the writer hand over more per wake-up.
    struct stat in_st {};
    if (o.input == "-" && fstat(STDIN_FILENO, &in_st) == 0 && S_ISFIFO(in_st.st_mode))
        (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        tool_message(error);
        return exit_failure;
    }
    install_signal_handlers();

    plan p;
    if (!prepare(m, o, form, p, error)) {
        tool_message(error);
        return exit_failure;
    }
    // Every problem at once: the module's findings, the tool's own, and
    // which option would help.
    for (const auto &f : p.findings) tool_message(input_name(o.input) + ": " + f.text);
    for (const auto &t : p.own) tool_message(input_name(o.input) + ": " + t);
    if (p.hint) tool_message(input_name(o.input) + ": " + *p.hint);
    for (const auto &w : p.warnings)
        tool_message(input_name(o.input) + ": " + (o.strict ? "" : "warning: ") + w);
    if (!p.findings.empty() || !p.own.empty() || (o.strict && !p.warnings.empty())) return exit_failure;

    // Nothing is written for an input without samples: the module sends
    // its header only with the first bytes.
    const uint8_t *block = nullptr;
    long got = p.source->next(&block);
    if (got <= 0) {
        tool_message(no_first_block(*p.source, o.input, got));
        return exit_failure;
    }

    output_file out;
    if (!out.open(o.output, !o.no_sync, error)) {
        tool_message(error);
        return exit_failure;
    }
    std::unique_ptr<index_writer> index;
    if (!o.units.empty()) {
        index = std::make_unique<index_writer>();
        if (!index->open(o.units, !o.no_sync, error)) {
            tool_message(error);
            return exit_failure;
        }
        index->configure(p.channels * output_sample_bits(form.output_type, o.bits.value_or(16)), p.rate,
                         form.header);
    }
    unit_sink sink(out.fd(), out.display(), index.get(), !form.header);

    set_report_context(input_name(o.input));
    session run{m};
    run.object = m.create(&host_lookup, &p.settings, nullptr, nullptr, p.rate);
    if (run.object == nullptr) {
        tool_message(input_name(o.input) + ": " + m.last_error());
        return exit_failure;
    }
    set_report_context(output_name(o.output));
    bool ok = m.init(run.object, sink.stream()) == BREVAK_OK;
    uint64_t bytes_in = 0;
    progress_line progress(!o.quiet && isatty(STDERR_FILENO) != 0);
    while (ok && got > 0) {
        ok = m.put_bytes(run.object, block, static_cast<uint32_t>(got)) == BREVAK_OK;
        bytes_in += static_cast<uint64_t>(got);
        progress.update(p.source->bytes_read(), p.source->bytes_total());
        if (ok) got = p.source->next(&block);
    }
    progress.clear();
    const bool input_ok = got >= 0;
    if (m.done(run.object, ok && input_ok ? 0 : 1) != BREVAK_OK) ok = false;
    ok = ok && sink.flush();
    if (!input_ok) tool_message(p.source->error());

    const uint32_t sample_bytes = p.channels * p.bytes_per_sample;
    const uint64_t frames = bytes_in / sample_bytes;
    if (ok && input_ok && p.settings.output_type == OUTPUT_WAV && p.settings.sample_count != frames &&
        out.can_patch()) {
        const wav_sizes sizes = wav_sizes_for(frames * sample_bytes);
        uint8_t b[4];
        store32le(b, sizes.riff);
        bool patched = out.patch(4, b, 4);
        store32le(b, sizes.data);
        patched = patched && out.patch(40, b, 4);
        if (!patched) {
            tool_message(out.display() + ": cannot write the WAV sizes: " + std::strerror(errno));
            ok = false;
        }
    }
    if (ok && input_ok && index && !index->finish(error)) {
        tool_message(error);
        ok = false;
    }
    if (ok && input_ok && !out.commit(error)) {
        tool_message(error);
        ok = false;
    }
    if (!ok || !input_ok) {
        out.discard();
        if (index) index->discard();
        tool_message(out.display() + " was not written");
        return exit_failure;
    }
    if (!o.quiet) print_summary(o, p, sink, frames);
    return 0;
}

// ---------------------------------------------------------------- check

int run_check(const job_options &o) {
    output_form form;
    std::optional<std::string> problem;
    if (!o.input.empty() && !o.raw && (o.rate || o.channels))
        problem = "--rate and --channels describe --raw input, or the settings when there is no INPUT";
    else if (o.input.empty() && o.raw)
        problem = "--raw needs an INPUT";
    else if (!o.input.empty())
        problem = resolve_raw(o);
    if (!problem) problem = resolve_form(o, form);
    if (!problem && !o.input.empty()) problem = same_file(o);
    if (problem) {
        tool_message(*problem);
        return exit_usage;
    }
    if (stdin_closed(o.input)) {
        tool_message("standard input is closed");
        return exit_failure;
    }
    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        tool_message(error);
        return exit_failure;
    }
    plan p;
    if (!prepare(m, o, form, p, error)) {
        tool_message(error);
        return exit_failure;
    }
    for (const auto &f : p.findings) std::printf("%s [code %s]\n", f.text.c_str(), hex(f.code).c_str());
    // As encode does once the settings pass: an input that holds no audio,
    // or breaks off in its first block, is a problem too.
    if (p.source) {
        const uint8_t *block = nullptr;
        const long got = p.source->next(&block);
        if (got <= 0) p.own.push_back(no_first_block(*p.source, o.input, got));
    }
    for (const auto &t : p.own) std::printf("%s\n", t.c_str());
    if (p.hint) std::printf("%s: %s\n", input_name(o.input).c_str(), p.hint->c_str());
    for (const auto &w : p.warnings) std::printf("%s%s\n", o.strict ? "" : "warning: ", w.c_str());
    const size_t n = p.findings.size() + p.own.size() + (o.strict ? p.warnings.size() : 0);
    const size_t warned = o.strict ? 0 : p.warnings.size();
    if (n == 0)
        std::printf("no problems");
    else
        std::printf("%zu problem%s", n, n == 1 ? "" : "s");
    if (warned > 0) std::printf(", %zu warning%s", warned, warned == 1 ? "" : "s");
    std::printf("\n");
    return n == 0 ? 0 : exit_failure;
}

int32_t parse_stream(const std::string &name) {
    if (name == "vcd") return BREVAK_STREAM_VCD;
    if (name == "svcd") return BREVAK_STREAM_SVCD;
    if (name == "dvd" || name == "bdav") return 0;
    return parse_whole<int32_t>("--stream", name, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
}

// ---------------------------------------------------------------- tone

struct tone_options {
    std::string output;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> channels;
    double seconds = 1.0;
    double frequency = 440.0;
    bool raw = false;
    bool no_sync = false;
};

// A sine at -6 dBFS; each channel a little higher than the one before, so
// that channel order shows in the output. Made and written in blocks,
// through the same temporary file and rename as encode.
int run_tone(const tone_options &o) {
    // The same name rules as encode's: a .wav name holds a WAV file, a
    // .lpcm name is taken as raw big-endian LPCM.
    const std::string name = lower(o.output);
    if (ends_with(name, ".lpcm") || (o.raw && ends_with(name, ".wav"))) {
        tool_message(o.output + (o.raw ? ": a .wav name takes a WAV file; leave out --raw or name it .pcm"
                                       : ": a .lpcm name takes LPCM; name the tone .wav"));
        return exit_usage;
    }
    const uint32_t rate = o.rate.value_or(48000);
    const uint32_t channels = o.channels.value_or(2);
    const auto frames = static_cast<uint64_t>(std::llround(o.seconds * rate));
    const uint64_t data_bytes = frames * channels * 2;
    if (!o.raw && wav_sizes_for(data_bytes).data == 0xFFFFFFFFu) {
        tool_message("a tone of " + std::to_string(data_bytes) + " bytes does not fit a WAV file");
        return exit_usage;
    }
    install_signal_handlers();
    output_file out;
    std::string error;
    if (!out.open(o.output, !o.no_sync, error)) {
        tool_message(error);
        return exit_failure;
    }
    constexpr uint64_t block_frames = 16384;
    std::vector<uint8_t> block(static_cast<size_t>(block_frames) * channels * 2);
    size_t fill = 0;
    if (!o.raw) {
        const wav_sizes sizes = wav_sizes_for(data_bytes);
        uint8_t *h = block.data();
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
        const int e = write_all(out.fd(), h, 44);
        if (e != 0) {
            tool_message(out.display() + ": write error: " + std::strerror(e));
            return exit_failure;
        }
    }
    const double pi = std::acos(-1.0);
    for (uint64_t f = 0; f < frames;) {
        const uint64_t n = std::min(block_frames, frames - f);
        fill = 0;
        for (uint64_t i = 0; i < n; ++i, ++f)
            for (uint32_t c = 0; c < channels; ++c) {
                const double freq = o.frequency * (1.0 + 0.25 * c);
                const double v = 0.5 * std::sin(2 * pi * freq * static_cast<double>(f) / rate);
                const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
                block[fill++] = static_cast<uint8_t>(u & 0xFF);
                block[fill++] = static_cast<uint8_t>(u >> 8);
            }
        const int e = write_all(out.fd(), block.data(), fill);
        if (e != 0) {
            tool_message(out.display() + ": write error: " + std::strerror(e));
            out.discard();
            tool_message(out.display() + " was not written");
            return exit_failure;
        }
    }
    if (!out.commit(error)) {
        tool_message(error);
        return exit_failure;
    }
    return 0;
}

// ---------------------------------------------------------------- command line

// A file name given as "" names nothing: an empty INPUT was taken for no
// input at all, and encode crashed on it.
const CLI::Validator non_empty(
    [](std::string &name) { return name.empty() ? std::string("an empty name names no file") : std::string(); },
    "", "non-empty");

void add_job_options(CLI::App *cmd, job_options &o) {
    cmd->add_option("--format", o.format,
                    "Output: dvd, bdav or wav (default: wav for a .wav OUTPUT, else dvd)")
        ->check(CLI::IsMember({"dvd", "bdav", "wav"}));
    cmd->add_flag("--emphasis", o.emphasis, "Mark the audio as pre-emphasised (48000 Hz only)");
    cmd->add_flag("--mute", o.mute, "Set the mute flag in the LPCM header");
    add_whole<uint32_t>(cmd, "--dynamic-range", o.dynamic_range, 0, 255,
                        "Dynamic range control byte of the LPCM header, 0 to 255 (default 128)");
    add_whole<uint32_t>(cmd, "--channel-mode", o.channel_mode, 0, std::numeric_limits<uint32_t>::max(),
                        "Expert: the module's channel mode (0, 1, 5 or 9) instead of the one the "
                        "channel count gives");
    auto *frames_only = cmd->add_flag(
        "--frames-only", o.frames_only,
        "Leave out the LPCM parameter header: plain big-endian LPCM (the default for a .lpcm OUTPUT)");
    cmd->add_flag("--header", o.header, "Keep the LPCM parameter header, also under a .lpcm name")
        ->excludes(frames_only);
    cmd->add_option("--units", o.units, "Write the unit index as CSV to this file")->check(non_empty);
    cmd->add_flag("--convert", o.convert, "Accept input that is not 16-bit PCM (float, 24-bit, ...)");
    add_whole<uint32_t>(cmd, "--resample", o.resample_rate, 1, std::numeric_limits<uint32_t>::max(),
                        "Resample to 48000, 96000 or 192000 Hz")
        ->check(CLI::IsMember({"48000", "96000", "192000"}));
    cmd->add_flag("--keep-channels", o.keep_channels,
                  "Expert: hand channels over as they are (no mapping, no mono to stereo for BDAV)");
    cmd->add_option("--layout", o.layout, "Channel layout of the input where the file states none")
        ->check(CLI::IsMember(layout_names()));
    cmd->add_flag("--no-dither", o.no_dither,
                  "Reduce to the output's depth by plain rounding instead of TPDF dither");
    add_whole<uint32_t>(cmd, "--bits", o.bits, 16, 24, "Sample depth of the output: 16 (default), 20 or 24")
        ->check(CLI::IsMember({"16", "20", "24"}));
    cmd->add_flag("--strict", o.strict,
                  "Settings a DVD-Video disc does not allow (192 kHz, over 6.144 Mbit/s) are errors");
    cmd->add_flag("--raw", o.raw, "INPUT is headerless little-endian PCM (3 bytes a sample for --bits 20 and 24)");
    add_whole<uint32_t>(cmd, "--rate", o.rate, 1, 768000, "Sample rate of --raw input");
    add_whole<uint32_t>(cmd, "--channels", o.channels, 1, 255, "Channel count of --raw input");
}

}  // namespace
}  // namespace brevak_tool

int main(int argc, char **argv) {
    using namespace brevak_tool;
    // A closed standard descriptor would be taken by the first file opened,
    // and reading "standard input" would read the output.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            mark_closed_descriptor(fd);
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return exit_failure;
        }

    CLI::App app{"brevak-pcm: encode audio to DVD LPCM, BDAV LPCM or WAV with the brevak_pcm module",
                 "brevak-pcm"};
    app.set_version_flag("--version", "brevak-pcm " BREVAK_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string module_path;
    app.add_option("--module", module_path,
                   "The brevak_pcm library to load (default: the one built or installed beside this program)");

    job_options enc;
    auto *encode = app.add_subcommand("encode", "Encode INPUT to OUTPUT through the module");
    encode->add_option("INPUT", enc.input, "Audio file libsndfile reads, or - for standard input")
        ->required()
        ->check(non_empty);
    encode->add_option("OUTPUT", enc.output, "Output file, or - for standard output")->required()->check(non_empty);
    add_job_options(encode, enc);
    encode->get_option("--rate")->needs(encode->get_option("--raw"));
    encode->get_option("--channels")->needs(encode->get_option("--raw"));
    encode->add_flag("--no-sync", enc.no_sync,
                     "Scratch output: leave out the fsync of the output, its directory and the unit index");
    encode->add_flag("-q,--quiet", enc.quiet, "No progress line and no summary");

    job_options chk;
    auto *check = app.add_subcommand(
        "check", "List every problem the module finds with the settings encode would use");
    check->add_option("INPUT", chk.input, "The input encode would read")->check(non_empty);
    check->add_option("OUTPUT", chk.output, "The output name encode would write (its form follows from it)")
        ->check(non_empty);
    add_job_options(check, chk);
    std::string stream = "dvd";
    check->add_option("--stream", stream,
                      "Stream being authored: vcd, svcd, dvd (default), bdav, or the host's number");

    tone_options tone;
    auto *tone_cmd = app.add_subcommand("tone", "Write a test tone as a 16-bit WAV file");
    tone_cmd->add_option("OUTPUT", tone.output, "WAV file to write, or - for standard output")
        ->required()
        ->check(non_empty);
    add_whole<uint32_t>(tone_cmd, "--rate", tone.rate, 1, 768000, "Sample rate (default 48000)");
    add_whole<uint32_t>(tone_cmd, "--channels", tone.channels, 1, 16, "Channels (default 2)");
    add_real(tone_cmd, "--seconds", tone.seconds, 0.0, 600.0, "Length, 0 to 600 (default 1)");
    add_real(tone_cmd, "--frequency", tone.frequency, 1.0, 20000.0,
             "Frequency of the first channel, 1 to 20000 (default 440)");
    tone_cmd->add_flag("--raw", tone.raw, "Write headerless 16-bit little-endian PCM instead");
    tone_cmd->add_flag("--no-sync", tone.no_sync, "Leave out the fsync of the output and its directory");

    try {
        app.parse(argc, argv);
        if (*check) chk.stream_type = parse_stream(stream);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return exit_usage;
    }

    try {
        if (*encode) {
            enc.module_path = module_path;
            return run_encode(enc);
        }
        if (*check) {
            chk.module_path = module_path;
            return run_check(chk);
        }
        return run_tone(tone);
    } catch (const std::exception &e) {
        tool_message(e.what());
        return exit_failure;
    }
}
