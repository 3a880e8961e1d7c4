// brevak-pcm: a command-line host for the brevak_pcm module. It loads the
// module at run time, as an authoring application does, and turns audio
// files into DVD LPCM, BDAV LPCM or WAV through it.
#include <sndfile.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "input.h"
#include "module.h"

namespace brevak_tool {
namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

void fail_message(const std::string &text) { std::fprintf(stderr, "brevak-pcm: %s\n", text.c_str()); }

std::string display(const std::string &name) { return name == "-" ? "standard input" : name; }
std::string display_out(const std::string &name) { return name == "-" ? "standard output" : name; }

struct settings_options {
    std::string format = "dvd";
    bool emphasis = false;
    bool mute = false;
    std::optional<uint32_t> dynamic_range;
    std::optional<uint32_t> channel_mode;
};

uint32_t output_type_of(const std::string &format) {
    if (format == "bdav") return OUTPUT_BDAV;
    if (format == "wav") return OUTPUT_WAV;
    return OUTPUT_DVD;
}

const char *format_title(uint32_t output_type) {
    switch (output_type) {
    case OUTPUT_BDAV: return "BDAV LPCM";
    case OUTPUT_WAV: return "WAV";
    default: return "DVD LPCM";
    }
}

// 1, 2 and 6 channels have their own modes; any other count goes to the
// module's checks unchanged so that its P007 names the count.
uint32_t mode_for_channels(uint32_t channels) {
    switch (channels) {
    case 1: return 0;
    case 2: return 1;
    case 6: return 5;
    default: return channels;
    }
}

// Channels a valid mode carries, or 0 for a mode the module refuses.
uint32_t channels_of_mode(uint32_t mode) {
    switch (mode) {
    case 0: return 1;
    case 1:
    case 9: return 2;
    case 5: return 6;
    default: return 0;
    }
}

// The module's checks pass modes 5 and 9 as six and two channels, so an
// input of 5 or 9 channels (or a forced mode that does not fit the input)
// would be framed with the wrong sample size: refuse it here.
std::optional<std::string> channel_mismatch(uint32_t mode, uint32_t channels) {
    const uint32_t carried = channels_of_mode(mode);
    if (carried == 0 || carried == channels) return {};
    return std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
           " do not fit channel mode " + std::to_string(mode) + " (" +
           std::to_string(carried) + " channel" + (carried == 1 ? "" : "s") +
           "); the module takes 1, 2 or 6 channels";
}

brevak_settings make_settings(const module &m, const settings_options &o, uint32_t mode) {
    brevak_settings s{};
    m.defaults(&s);
    s.channel_mode = mode;
    s.output_type = output_type_of(o.format);
    s.emphasis = o.emphasis ? 1 : 0;
    s.mute = o.mute ? 1 : 0;
    if (o.dynamic_range) s.dynamic_range = *o.dynamic_range;
    return s;
}

struct finding {
    int32_t code;
    std::string text;
};

// The module's own enumeration: every problem of the settings, in order.
std::vector<finding> enumerate_findings(const module &m, const brevak_settings &s,
                                        int32_t stream_type, uint32_t rate) {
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

// ---------------------------------------------------------------- encode

struct encode_options {
    std::string module_path;
    std::string input;
    std::string output;
    settings_options settings;
    bool frames_only = false;
    std::string units;
    bool convert = false;
    std::optional<uint32_t> resample_rate;
    bool keep_channels = false;
    bool raw = false;
    std::optional<uint32_t> raw_rate;
    std::optional<uint32_t> raw_channels;
    bool quiet = false;
};

enum class layout { same, bdav_six, mono_to_stereo };

// Host byte order does not matter: samples leave as little-endian bytes.
void pack(const int16_t *in, size_t frames, uint32_t in_channels, layout how,
          std::vector<uint8_t> &out) {
    static constexpr size_t bdav_order[6] = {0, 1, 2, 4, 5, 3};  // L R C Ls Rs LFE
    const size_t out_channels = how == layout::mono_to_stereo ? 2 : in_channels;
    out.resize(frames * out_channels * 2);
    uint8_t *p = out.data();
    auto put = [&p](int16_t v) {
        const auto u = static_cast<uint16_t>(v);
        *p++ = static_cast<uint8_t>(u & 0xFF);
        *p++ = static_cast<uint8_t>(u >> 8);
    };
    for (size_t f = 0; f < frames; ++f) {
        const int16_t *s = in + f * in_channels;
        switch (how) {
        case layout::same:
            for (size_t c = 0; c < in_channels; ++c) put(s[c]);
            break;
        case layout::bdav_six:
            for (size_t c : bdav_order) put(s[c]);
            break;
        case layout::mono_to_stereo:
            put(s[0]);
            put(0);
            break;
        }
    }
}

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
                          frac * 100, static_cast<double>(done) / 1e6,
                          static_cast<double>(*total) / 1e6, speed / 1e6,
                          static_cast<int>(left) / 60, static_cast<int>(left) % 60);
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

bool write_units_csv(const std::string &name, const file_stream &fs, uint64_t header_bytes,
                     uint32_t sample_bytes, uint32_t rate, std::string &error) {
    output_file f;
    if (!f.open(name, error, 1)) return false;
    std::string text = "unit,offset,bytes,mark_size,mark_time,start_seconds\n";
    for (size_t i = 0; i < fs.units.size(); ++i) {
        const auto &u = fs.units[i];
        const uint64_t data = u.offset > header_bytes ? u.offset - header_bytes : 0;
        const double start = static_cast<double>(data / sample_bytes) / rate;
        char line[160];
        std::snprintf(line, sizeof line, "%zu,%llu,%llu,%u,%lld,%.6f\n", i,
                      static_cast<unsigned long long>(u.offset),
                      static_cast<unsigned long long>(u.bytes), u.mark_size,
                      static_cast<long long>(u.mark_time), start);
        text += line;
    }
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(f.fd(), p, left);
        if (n < 0) {
            error = display_out(name) + ": write error: " + std::strerror(errno);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return f.commit(error);
}

int run_encode(const encode_options &o) {
    if (o.raw && (!o.raw_rate || !o.raw_channels)) {
        fail_message("--raw needs --rate and --channels");
        return exit_usage;
    }
    if (o.frames_only && o.settings.format == "wav") {
        fail_message("--frames-only applies to --format dvd and bdav");
        return exit_usage;
    }
    if (o.raw && (*o.raw_channels == 0 || *o.raw_rate == 0)) {
        fail_message("--rate and --channels must be above 0");
        return exit_usage;
    }

    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        fail_message(error);
        return exit_failure;
    }
    install_signal_handlers();

    input_request request;
    request.name = o.input;
    request.raw = o.raw;
    request.raw_rate = o.raw_rate.value_or(0);
    request.raw_channels = o.raw_channels.value_or(0);
    request.convert = o.convert;
    auto source = open_input(request, error);
    if (!source) {
        fail_message(error);
        return exit_failure;
    }
    if (o.resample_rate && *o.resample_rate != source->rate()) {
        source = resample(std::move(source), *o.resample_rate, error);
        if (!source) {
            fail_message(display(o.input) + ": " + error);
            return exit_failure;
        }
    }

    const uint32_t output_type = output_type_of(o.settings.format);
    const uint32_t in_channels = source->channels();
    const uint32_t rate = source->rate();
    layout how = layout::same;
    if (output_type == OUTPUT_BDAV && !o.keep_channels) {
        if (in_channels == 6) how = layout::bdav_six;
        if (in_channels == 1) how = layout::mono_to_stereo;
    }
    const uint32_t channels = how == layout::mono_to_stereo ? 2 : in_channels;
    const uint32_t mode = o.settings.channel_mode.value_or(mode_for_channels(channels));

    // Every problem at once: the module's findings, then the tool's own.
    brevak_settings s = make_settings(m, o.settings, mode);
    set_report_context(display(o.input));
    const auto findings = enumerate_findings(m, s, 0, rate);
    for (const auto &f : findings) fail_message(display(o.input) + ": " + f.text);
    const auto mismatch = channel_mismatch(mode, channels);
    if (mismatch) fail_message(display(o.input) + ": " + *mismatch);
    if (!findings.empty() || mismatch) return exit_failure;

    output_file out;
    if (!out.open(o.output, error)) {
        fail_message(error);
        return exit_failure;
    }

    // WAV: announce the real length; an unknown one as 0xFFFFFFFF, which
    // the module writes as the "read to the end" header, fixed afterwards
    // when the output can be rewritten.
    const auto known = source->frames();
    s.sample_count = known ? static_cast<uint32_t>(std::min<uint64_t>(*known, 0xFFFFFFFFu))
                           : 0xFFFFFFFFu;

    file_stream fs(out.fd());
    fs.skip_first_unit = o.frames_only;
    set_report_context(display(o.input));
    audio_object *obj = m.create(&host_lookup, &s, nullptr, nullptr, rate);
    if (obj == nullptr) {
        fail_message(display(o.input) + ": " + m.last_error());
        return exit_failure;
    }
    set_report_context(display_out(o.output));
    bool ok = m.init(obj, &fs.base) == BREVAK_OK;

    std::vector<int16_t> samples(size_t{4096} * in_channels);
    std::vector<uint8_t> bytes;
    uint64_t frames_in = 0;
    std::string input_error;
    progress_line progress(!o.quiet && isatty(STDERR_FILENO) != 0);
    while (ok) {
        const long got = source->read(samples.data(), 4096);
        if (got < 0) {
            input_error = source->error();
            break;
        }
        if (got == 0) break;
        pack(samples.data(), static_cast<size_t>(got), in_channels, how, bytes);
        frames_in += static_cast<uint64_t>(got);
        if (m.put_bytes(obj, bytes.data(), static_cast<uint32_t>(bytes.size())) != BREVAK_OK)
            ok = false;
        progress.update(source->bytes_read(), source->bytes_total());
    }
    progress.clear();
    const bool finish = ok && input_error.empty();
    if (m.done(obj, finish ? 0 : 1) != BREVAK_OK) ok = false;
    m.release(obj);

    if (fs.write_errno != 0)
        fail_message(display_out(o.output) + ": write error: " + std::strerror(fs.write_errno));
    if (!input_error.empty()) fail_message(input_error);
    if (!ok || !input_error.empty()) {
        out.discard();
        fail_message(display_out(o.output) + " was not written");
        return exit_failure;
    }

    const uint32_t sample_bytes = channels * 2;
    if (output_type == OUTPUT_WAV && s.sample_count != frames_in) {
        const uint64_t data = frames_in * sample_bytes;
        const uint32_t data32 = data > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : static_cast<uint32_t>(data);
        const uint32_t riff32 = data > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : static_cast<uint32_t>(data + 36);
        uint8_t b[4];
        store32le(b, riff32);
        bool patched = out.patch(4, b, 4);
        store32le(b, data32);
        patched = patched && out.patch(40, b, 4);
        if (!patched && out.seekable()) {
            fail_message(display_out(o.output) + ": cannot write the WAV sizes: " + std::strerror(errno));
            out.discard();
            return exit_failure;
        }
    }

    const uint64_t header = o.frames_only ? 0 : (output_type == OUTPUT_WAV ? 44 : 4);
    if (!o.units.empty() &&
        !write_units_csv(o.units, fs, header, sample_bytes, rate, error)) {
        fail_message(error);
        out.discard();
        return exit_failure;
    }
    if (!out.commit(error)) {
        fail_message(error);
        return exit_failure;
    }

    if (!o.quiet) {
        const size_t units = fs.units.size();
        const size_t headers = o.frames_only || units == 0 ? 0 : 1;
        const char *body = output_type == OUTPUT_WAV ? "pieces" : "frames";
        std::fprintf(stderr,
                     "brevak-pcm: %s: %s, %u Hz, %u channel%s: %zu units (%zu header + %zu %s), "
                     "%llu bytes, %.3f s\n",
                     display_out(o.output).c_str(), format_title(output_type), rate, channels,
                     channels == 1 ? "" : "s", units, headers, units - headers, body,
                     static_cast<unsigned long long>(fs.written),
                     static_cast<double>(frames_in) / rate);
    }
    return 0;
}

// ---------------------------------------------------------------- check

struct check_options {
    std::string module_path;
    std::string input;
    settings_options settings;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> channels;
    std::string stream = "dvd";
};

int32_t stream_type_of(const std::string &name) {
    if (name == "vcd") return BREVAK_STREAM_VCD;
    if (name == "svcd") return BREVAK_STREAM_SVCD;
    if (name == "dvd" || name == "bdav") return 0;
    return static_cast<int32_t>(std::stol(name));
}

int run_check(const check_options &o) {
    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        fail_message(error);
        return exit_failure;
    }
    uint32_t rate = o.rate.value_or(48000);
    uint32_t channels = o.channels.value_or(2);
    std::vector<std::string> own;
    if (!o.input.empty()) {
        input_request request;
        request.name = o.input;
        input_facts facts;
        if (!probe_input(request, facts, error)) {
            fail_message(error);
            return exit_failure;
        }
        rate = facts.rate;
        channels = facts.channels;
        if (!facts.pcm16)
            own.push_back(display(o.input) + ": " + facts.encoding +
                          " audio; 16-bit PCM is required (encode --convert converts it)");
    }
    if (o.settings.format == "bdav" && channels == 1 && !o.settings.channel_mode)
        channels = 2;  // encode gives mono a silent second channel for BDAV
    const uint32_t mode = o.settings.channel_mode.value_or(mode_for_channels(channels));
    if (const auto mismatch = channel_mismatch(mode, channels)) own.push_back(*mismatch);

    const brevak_settings s = make_settings(m, o.settings, mode);
    const auto findings = enumerate_findings(m, s, stream_type_of(o.stream), rate);
    for (const auto &f : findings) std::printf("%s [code %s]\n", f.text.c_str(), hex(f.code).c_str());
    for (const auto &t : own) std::printf("%s\n", t.c_str());
    const size_t n = findings.size() + own.size();
    if (n == 0)
        std::printf("no problems\n");
    else
        std::printf("%zu problem%s\n", n, n == 1 ? "" : "s");
    return n == 0 ? 0 : exit_failure;
}

// ---------------------------------------------------------------- tone

struct tone_options {
    std::string output;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    double seconds = 1.0;
    double frequency = 440.0;
    bool raw = false;
};

// A sine at -6 dBFS; each channel a little higher than the one before, so
// that channel order shows in the output.
int run_tone(const tone_options &o) {
    const auto frames = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
    std::vector<int16_t> samples(static_cast<size_t>(frames) * o.channels);
    const double pi = std::acos(-1.0);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < o.channels; ++c) {
            const double freq = o.frequency * (1.0 + 0.25 * c);
            const double v = 0.5 * std::sin(2 * pi * freq * static_cast<double>(f) / o.rate);
            samples[static_cast<size_t>(f) * o.channels + c] =
                static_cast<int16_t>(std::lround(v * 32767));
        }

    if (o.raw) {
        std::vector<uint8_t> bytes;
        pack(samples.data(), static_cast<size_t>(frames), o.channels, layout::same, bytes);
        output_file out;
        std::string error;
        if (!out.open(o.output, error)) {
            fail_message(error);
            return exit_failure;
        }
        if (::write(out.fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            fail_message(display_out(o.output) + ": write error: " + std::strerror(errno));
            return exit_failure;
        }
        if (!out.commit(error)) {
            fail_message(error);
            return exit_failure;
        }
        return 0;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(o.rate);
    info.channels = static_cast<int>(o.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(o.output.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        fail_message(o.output + ": cannot create: " + sf_strerror(nullptr));
        return exit_failure;
    }
    const sf_count_t put = sf_writef_short(f, samples.data(), static_cast<sf_count_t>(frames));
    const bool ok = put == static_cast<sf_count_t>(frames);
    sf_close(f);
    if (!ok) {
        fail_message(o.output + ": write error");
        std::remove(o.output.c_str());
        return exit_failure;
    }
    return 0;
}

void add_settings_options(CLI::App *cmd, settings_options &s) {
    cmd->add_option("--format", s.format, "Output: dvd (default), bdav or wav")
        ->check(CLI::IsMember({"dvd", "bdav", "wav"}));
    cmd->add_flag("--emphasis", s.emphasis, "Mark the audio as pre-emphasised (48000 Hz only)");
    cmd->add_flag("--mute", s.mute, "Set the mute flag in the LPCM header");
    cmd->add_option("--dynamic-range", s.dynamic_range,
                    "Dynamic range control byte of the LPCM header (default 128)");
    cmd->add_option("--channel-mode", s.channel_mode,
                    "Expert: the module's channel mode (0, 1, 5 or 9) instead of the one the "
                    "channel count gives");
}

}  // namespace
}  // namespace brevak_tool

int main(int argc, char **argv) {
    using namespace brevak_tool;
    CLI::App app{"brevak-pcm: encode audio to DVD LPCM, BDAV LPCM or WAV with the brevak_pcm module",
                 "brevak-pcm"};
    app.set_version_flag("--version", "brevak-pcm " BREVAK_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string module_path;
    app.add_option("--module", module_path, "The brevak_pcm library to load (default: the one "
                                            "built or installed beside this program)");

    encode_options enc;
    auto *encode = app.add_subcommand("encode", "Encode INPUT to OUTPUT through the module");
    encode->add_option("INPUT", enc.input, "Audio file libsndfile reads, or - for standard input")
        ->required();
    encode->add_option("OUTPUT", enc.output, "Output file, or - for standard output")->required();
    add_settings_options(encode, enc.settings);
    encode->add_flag("--frames-only", enc.frames_only,
                     "Leave out the LPCM parameter header: plain big-endian LPCM frames");
    encode->add_option("--units", enc.units, "Write the unit index as CSV to this file");
    encode->add_flag("--convert", enc.convert, "Convert input that is not 16-bit PCM");
    encode->add_option("--resample", enc.resample_rate, "Resample to this rate with libsoxr")
        ->check(CLI::IsMember({48000, 96000, 192000}));
    encode->add_flag("--keep-channels", enc.keep_channels,
                     "BDAV: pass channels on as they are (no reordering, no mono to stereo)");
    auto *raw = encode->add_flag("--raw", enc.raw, "INPUT is headerless 16-bit little-endian PCM");
    encode->add_option("--rate", enc.raw_rate, "Sample rate of --raw input")->needs(raw);
    encode->add_option("--channels", enc.raw_channels, "Channel count of --raw input")->needs(raw);
    encode->add_flag("-q,--quiet", enc.quiet, "No progress line and no summary");

    check_options chk;
    auto *check = app.add_subcommand(
        "check", "List every problem the module finds with a set of settings or an input file");
    check->add_option("INPUT", chk.input, "Take rate and channel count from this audio file");
    add_settings_options(check, chk.settings);
    auto *rate_opt = check->add_option("--rate", chk.rate, "Sample rate (default 48000)");
    auto *ch_opt = check->add_option("--channels", chk.channels, "Channel count (default 2)");
    check->add_option("--stream", chk.stream,
                      "Stream being authored: vcd, svcd, dvd (default), bdav, or the host's number")
        ->check(CLI::IsMember({"vcd", "svcd", "dvd", "bdav"}) | CLI::Number);
    rate_opt->excludes(check->get_option("INPUT"));
    ch_opt->excludes(check->get_option("INPUT"));

    tone_options tone;
    auto *tone_cmd = app.add_subcommand("tone", "Write a test tone as a 16-bit WAV file");
    tone_cmd->add_option("OUTPUT", tone.output, "WAV file to write")->required();
    tone_cmd->add_option("--rate", tone.rate, "Sample rate (default 48000)")
        ->check(CLI::Range(1u, 768000u));
    tone_cmd->add_option("--channels", tone.channels, "Channels (default 2)")
        ->check(CLI::Range(1u, 16u));
    tone_cmd->add_option("--seconds", tone.seconds, "Length (default 1)")
        ->check(CLI::Range(0.0, 600.0));
    tone_cmd->add_option("--frequency", tone.frequency, "Frequency of the first channel (default 440)")
        ->check(CLI::Range(1.0, 20000.0));
    tone_cmd->add_flag("--raw", tone.raw, "Write headerless 16-bit little-endian PCM instead");

    try {
        app.parse(argc, argv);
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
        fail_message(e.what());
        return exit_failure;
    }
}
