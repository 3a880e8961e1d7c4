// SPDX-License-Identifier: MIT
#include "commands/job_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "audio/channel_layouts.h"
#include "base/text.h"
#include "brevak/pcm_facts.h"
#include "base/paths.h"
#include "commands/muxing_hint.h"
#include "output/m2ts_writer.h"
#include "module/host_callbacks.h"

namespace brevak_tool {
namespace {

// 1 to 8 channels have their own modes (the count minus one); any other
// count goes to the module's checks unchanged so that its P007 names it.
uint32_t mode_for_channels(uint32_t channels) {
    return channels >= 1 && channels <= 8 ? channels - 1 : channels;
}

// Channels a valid mode carries, or 0 for a mode the module refuses.
uint32_t channels_of_mode(uint32_t mode) { return mode <= 7 ? mode + 1 : mode == 9 ? 2 : 0; }

// The module's checks pass mode 9 as two channels, so an input of 9
// channels (or a forced mode that does not fit the input) would be framed
// with the wrong sample size: refuse it here.
std::optional<std::string> channel_mismatch(uint32_t mode, uint32_t channels) {
    const uint32_t carried = channels_of_mode(mode);
    if (carried == 0 || carried == channels) return {};
    return counted(channels, "channel") + " do not fit channel mode " + std::to_string(mode) + " (" +
           counted(carried, "channel") + "); the module takes 1 to 8 channels";
}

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
        out.push_back({code, texts.empty() ? std::string("(no message)") : texts.back(), std::nullopt});
        texts.clear();
        code = m.check_next(&s, stream_type, rate);
    }
    capture_reports(nullptr);
    return out;
}

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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

input_request make_request(const job_options &o, const tool_form &f) {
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
    r.bdav = f.blu_ray_order;
    r.keep_channels = o.keep_channels;
    r.gain_db = o.gain_db;
    r.first_block_only = o.first_block_only;
    r.audio = o.audio;
    r.strict = o.strict;
    r.quiet = o.quiet;
    r.conform = o.conform;
    return r;
}

// Settings the module takes but a DVD-Video disc does not; the codes are
// the tool's own, apart from the module's P-numbers.
std::vector<message> dvd_video_warnings(uint32_t rate, uint32_t channels, uint32_t bits) {
    std::vector<message> out;
    if (rate > 96000)
        out.push_back(record(severity::warning, "W001", "",
                             std::to_string(rate) + " Hz LPCM is not allowed on DVD-Video (48000 or 96000)"));
    // The disc's limit for LPCM: 6.144 Mbit/s.
    const uint64_t bit_rate = uint64_t{rate} * channels * bits;
    if (bit_rate > 6144000) {
        char text[160];
        std::snprintf(text, sizeof text, "%u Hz x %u-bit x %u channels is %.3f Mbit/s of LPCM, above DVD-Video's 6.144",
                      rate, bits, channels, static_cast<double>(bit_rate) / 1e6);
        out.push_back(record(severity::warning, "W002", "", text));
    }
    return out;
}

// The nearest rate the module takes at or above `rate`.
uint32_t resample_target(uint32_t rate) {
    for (uint32_t r : {48000u, 96000u})
        if (rate <= r) return r;
    return 192000;
}

// The module's settings for the plan's input and the options.
void make_settings(const module &m, const job_options &o, job_plan &p, uint32_t mode) {
    brevak_settings &s = p.settings;
    m.defaults(&s);
    s.channel_mode = mode;
    s.output_type = p.output.form->output_type;
    s.emphasis = o.emphasis ? 1 : 0;
    s.mute = o.mute ? 1 : 0;
    const uint32_t bits = o.bits.value_or(16);
    s.quantization = bits == 24 ? 2 : bits == 20 ? 1 : 0;
    if (o.dynamic_range) s.dynamic_range = *o.dynamic_range;
    // WAV announces the real length; an unknown one the module writes as
    // "read to the end", patched afterwards where the output can be
    // rewritten. A length past 32 bits is unknown to the settings too.
    const auto known = p.source ? p.source->frames() : std::nullopt;
    s.sample_count = known ? static_cast<uint32_t>(std::min<uint64_t>(*known, BREVAK_SAMPLE_COUNT_UNKNOWN))
                           : BREVAK_SAMPLE_COUNT_UNKNOWN;
}

std::optional<std::string> explain(int32_t code, const tool_form &f) {
    const std::string form = f.title;
    switch (code) {
    case BREVAK_ERR_SAMPLE_RATE: return form + " takes " + f.rates_taken;
    case BREVAK_ERR_CHANNELS:
        if (!f.blu_ray_order) return form + " takes " + f.channels_taken;
        // Which layouts get a pad is the layout table's to say.
        return form + " takes " + f.channels_taken + " (" + bdav_padded_names() +
               " get a silent pad channel, but not with --keep-channels)";
    case BREVAK_ERR_QUANTIZATION: return form + " takes " + f.bits_taken;
    case BREVAK_ERR_EMPHASIS: return "--emphasis applies to 48000 Hz audio only";
    default: return {};
    }
}

// The tool's own findings, warnings and hint beside the module's.
void add_own_findings(const job_options &o, job_plan &p, uint32_t mode) {
    if (const auto mismatch = channel_mismatch(mode, p.channels)) p.problems.push_back(*mismatch);
    // The module's P007 names only the count; say which layout that is.
    const bool has_mode = p.channels >= 1 && p.channels <= 8;
    if (p.source && !o.channel_mode && !has_mode) {
        const std::string count = std::to_string(p.channels) + " channels";
        const std::string name = p.source->layout_name();
        p.problems.push_back(count + (name.empty() || name == count ? "" : " (" + name + ")") +
                             ": no channel mode of the module carries them (it takes 1 to 8 channels)");
    }
    if (p.output.form->output_type == OUTPUT_DVD) {
        p.warnings = dvd_video_warnings(p.rate, p.channels, o.bits.value_or(16));
        if (auto w = dvd_layout_warning(p.channels, p.mask)) p.warnings.push_back(*w);
    }
    if (p.output.form->blu_ray_order)
        if (auto w = blu_ray_limit_warning(p.rate, p.channels)) p.warnings.push_back(*w);
    for (finding &f : p.findings) f.explanation = explain(f.code, *p.output.form);
    const bool rate_refused = std::any_of(p.findings.begin(), p.findings.end(),
                                          [](const finding &x) { return x.code == BREVAK_ERR_SAMPLE_RATE; });
    if (rate_refused && p.source && !o.resample_rate)
        p.hint = std::to_string(p.rate) + " Hz input: --resample " + std::to_string(resample_target(p.rate)) +
                 " converts it";
}

// --format wav: plain WAV where it says everything (mono or stereo, 16
// bits, the default layout), else WAVE_FORMAT_EXTENSIBLE; --wav forces one.
// Plain RIFF states at most 4 GiB; past it only RF64 (the extensible form)
// says how long the data are.
bool past_plain_riff(const job_plan &p) {
    const auto frames = p.source ? p.source->frames() : std::nullopt;
    const uint64_t frame_bytes = uint64_t{p.channels} * p.bytes_per_sample;
    return frames && !brevak::riff::fits_plain(*frames * frame_bytes);
}

void choose_wav(const job_options &o, job_plan &p) {
    if (p.output.form->output_type != OUTPUT_WAV) return;
    const bool default_layout = !p.source || p.source->default_layout();
    const bool plain_says_layout = p.channels <= 2 && default_layout;
    const bool plain_fits = plain_says_layout && o.bits.value_or(16) == 16 && !past_plain_riff(p);
    if (o.wav_kind == "plain") {
        if (!plain_says_layout)
            p.problems.push_back("plain WAV cannot state the layout " +
                                 (p.source ? p.source->layout_name() : std::to_string(p.channels) + " channels") +
                                 " (leave out --wav plain for WAVE_FORMAT_EXTENSIBLE)");
        else if (past_plain_riff(p))
            p.problems.push_back("plain WAV holds at most 4 GiB of audio (leave out --wav plain for RF64, or "
                                 "write .w64)");
        return;
    }
    if (o.wav_kind == "extensible" || !plain_fits) p.output.form = &form_of(OUTPUT_WAV_EXTENSIBLE);
}

}  // namespace

uint32_t hdmv_layout_mask(const job_options &o, const job_plan &p) {
    if (!p.source) return brevak::riff::default_mask(o.channels.value_or(2));
    uint32_t mask = 0;
    for (const uint32_t position : p.source->positions())
        if (position != UNKNOWN) mask |= position;
    return mask;
}

namespace {

// Each HDMV frame states its layout, rate and depth: a stream it cannot
// describe is refused, never written with a header that lies.
void check_hdmv(const job_options &o, job_plan &p) {
    if (!p.output.form->hdmv_headers) return;
    if (p.output.form->transport_stream && !m2ts_available())
        p.problems.push_back("this build writes no M2TS: it needs FFmpeg's libraries (BREVAK_WITH_LIBAV); "
                             "--format hdmv writes the stream a Blu-ray muxer takes");
    if (hdmv_frame_header(p.rate, p.channels, o.bits.value_or(16), hdmv_layout_mask(o, p))) return;
    if (!brevak::takes_rate(p.rate) || p.channels < 2 || p.channels > 8 || p.channels % 2 != 0) return;  // the module says it
    p.problems.push_back("HDMV LPCM states a Blu-ray layout in each frame, and " +
                         (p.source ? p.source->layout_name() : std::to_string(p.channels) + " channels") +
                         " is none (--layout states the input's layout)");
}

}  // namespace

std::optional<std::string> choose_output(const job_options &o, output_choice &c) {
    const std::string name = lower(o.output);
    const tool_form *by_name = nullptr;
    for (const tool_form &f : tool_forms())
        if (f.suffix != nullptr && ends_with(name, f.suffix)) by_name = &f;
    const char *lpcm_suffix = nullptr;
    for (const char *s : lpcm_suffixes)
        if (ends_with(name, s)) lpcm_suffix = s;
    // A name that says no form, with no --format, is most likely a slip
    // (x.mp3): nothing the user has installed would read what it got.
    if (!o.format && by_name == nullptr && lpcm_suffix == nullptr && !o.output.empty() && !names_a_stream(o.output))
        return o.output + ": the name says no form: name the output .lpcm or .pcm (DVD LPCM; BDAV with --format "
                          "bdav), .wav or .w64, or give --format";
    c.form = o.format ? form_named(*o.format) : by_name != nullptr ? by_name : &form_of(OUTPUT_DVD);
    if (by_name != nullptr && c.form != by_name)
        return o.output + ": a " + by_name->suffix + " name takes --format " + by_name->name +
               "; name LPCM output .lpcm";
    if (lpcm_suffix != nullptr && !c.form->lpcm_header && !c.form->hdmv_headers)
        return o.output + ": a " + lpcm_suffix + " name takes LPCM; name " + c.form->title + " output " +
               (c.form->suffix != nullptr ? c.form->suffix : "");
    if (!c.form->lpcm_header && (o.frames_only || o.header))
        return std::string(o.frames_only ? "--frames-only" : "--header") + " applies to --format dvd and bdav";
    if (o.wav_kind && c.form->output_type != OUTPUT_WAV) return "--wav applies to --format wav";
    // Whether the form's first unit goes out: LPCM's parameter header only
    // with --header (plain frames are what muxers and ffmpeg read); WAV's
    // header always.
    c.header = o.header || (!c.form->lpcm_header && !c.form->hdmv_headers);
    return {};
}

// --emphasis, --mute and --dynamic-range live in the LPCM parameter header
// only: without it they would do nothing.
std::optional<std::string> flags_usage(const job_options &o, const output_choice &c) {
    const char *flag = o.emphasis ? "--emphasis" : o.mute ? "--mute" : o.dynamic_range ? "--dynamic-range" : nullptr;
    if (flag == nullptr || (c.form->lpcm_header && c.header)) return {};
    if (!c.form->lpcm_header)
        return std::string(flag) + " is a flag of the LPCM parameter header; " + c.form->title + " has no such flag" +
               (c.form->hdmv_headers ? " (its frame headers carry none)" : "");
    return std::string(flag) + " is carried by the LPCM parameter header only: add --header (plain frames, and "
                               "mplex's -L, carry no flags)";
}

namespace {

// Two names that would be written at one place: one file (through links,
// existing or yet to be made), one pipe, or standard output by two names.
bool one_destination(const std::string &a, const std::string &b) {
    if (a.empty() || b.empty()) return false;
    const auto to_stdout = [](const std::string &n) { return n == "-" || named_descriptor(n) == STDOUT_FILENO; };
    if (to_stdout(a) && to_stdout(b)) return true;
    return identify(a, STDOUT_FILENO).same_destination(identify(b, STDOUT_FILENO));
}

// A name written to that is also read: the same regular file, or one pipe.
bool reads_what_it_writes(const std::string &written, const std::string &input) {
    if (written.empty() || input.empty()) return false;
    const file_identity in = identify(input, STDIN_FILENO), out = identify(written, STDOUT_FILENO);
    return in.same_as(out) || (in.kind == file_identity::stream && in.same_destination(out));
}

}  // namespace

std::optional<std::string> report_usage(const job_options &o, bool output_written) {
    if (o.json.empty()) return {};
    const std::string json = "--json " + output_name(o.json);
    if (reads_what_it_writes(o.json, o.input)) return json + " is the input " + input_name(o.input);
    if (output_written && one_destination(o.json, o.output)) {
        if (o.json == "-" && o.output == "-") return "--json - needs the audio in a file (OUTPUT is standard output)";
        return json + " is the output " + output_name(o.output);
    }
    if (!output_written && o.json != "-" && o.json == o.output) return json + " is OUTPUT";
    if (one_destination(o.json, o.units)) return json + " is the unit index " + output_name(o.units);
    return {};
}

std::optional<std::string> encode_usage(const job_options &o, output_choice &choice) {
    if (auto problem = report_usage(o, true)) return problem;
    if (auto problem = resolve_raw(o)) return problem;
    if (auto problem = choose_output(o, choice)) return problem;
    if (auto problem = flags_usage(o, choice)) return problem;
    return same_file(o);
}

std::optional<std::string> check_usage(const job_options &o, output_choice &choice) {
    if (auto problem = report_usage(o, false)) return problem;
    if (!o.input.empty() && !o.raw && (o.rate || o.channels))
        return "--rate and --channels describe --raw input, or the settings when there is no INPUT";
    if (o.input.empty() && o.raw) return "--raw needs an INPUT";
    if (!o.input.empty())
        if (auto problem = resolve_raw(o)) return problem;
    if (auto problem = choose_output(o, choice)) return problem;
    if (auto problem = flags_usage(o, choice)) return problem;
    if (!o.input.empty()) return same_file(o);
    return {};
}

bool stdin_closed(const std::string &input) {
    return closed_at_start(STDIN_FILENO) && (input == "-" || named_descriptor(input) == STDIN_FILENO);
}

bool prepare(const module &m, const job_options &o, job_plan &p, std::string &error) {
    const tool_form &f = *p.output.form;
    if (!o.input.empty()) {
        p.source = open_input(make_request(o, f), error);
        if (!p.source) return false;
        p.rate = p.source->rate();
        p.channels = p.source->channels();
        p.bytes_per_sample = p.source->bytes_per_sample();
    } else {
        p.rate = o.rate.value_or(48000);
        p.channels = o.channels.value_or(2);
        // As encode plans a file that states no layout: the count's
        // default in the form's order (BDAV pads odd ones, or refuses them).
        std::string why;
        if (const auto plan = plan_channels({}, p.channels, f.blu_ray_order && !o.keep_channels, why))
            p.channels = static_cast<uint32_t>(plan->from.size());
        else
            p.problems.push_back(std::to_string(p.channels) + " channels: " + why);
    }
    choose_wav(o, p);
    p.mask = p.source ? p.source->channel_mask() : brevak::riff::default_mask(p.channels);
    check_hdmv(o, p);
    set_channel_mask(p.mask);
    const uint32_t mode = o.channel_mode.value_or(mode_for_channels(p.channels));
    make_settings(m, o, p, mode);
    p.findings = enumerate_findings(m, p.settings, o.stream_type, p.rate);
    add_own_findings(o, p, mode);
    return true;
}

std::vector<message> plan_messages(const job_plan &p, const std::string &subject, const std::string &input,
                                   bool strict) {
    std::vector<message> out;
    for (const finding &f : p.findings) {
        message m = module_message(severity::error, subject, f.text);
        m.result = f.code;
        out.push_back(m);
        if (f.explanation) out.push_back(record(severity::note, "", subject, *f.explanation));
    }
    for (const std::string &t : p.problems) out.push_back(record(severity::error, "", subject, t));
    if (p.hint) out.push_back(record(severity::note, "", input_name(input), *p.hint));
    for (message w : p.warnings) {
        w.subject = subject;
        if (strict) w.level = severity::error;
        out.push_back(w);
    }
    return out;
}

std::string no_first_block(const audio_source &source, const std::string &input, long got) {
    return got < 0 ? source.error() : input_name(input) + " has no audio";
}

}  // namespace brevak_tool
