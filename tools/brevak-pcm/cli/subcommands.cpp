// SPDX-License-Identifier: MIT
#include "cli/subcommands.h"

#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "brevak/pcm_facts.h"

#include "audio/channel_layouts.h"
#include "cli/conform_options.h"
#include "cli/numbers.h"
#include "output/form_table.h"

namespace brevak_tool {
namespace {

// The module's rates, as words: "48000, 96000 or 192000".
std::string rate_list(const char *last) {
    std::string out;
    const size_t n = std::size(brevak::module_rates);
    for (size_t i = 0; i < n; ++i)
        out += (i == 0 ? "" : i + 1 == n ? std::string(" ") + last + " " : ", ") + std::to_string(brevak::module_rates[i]);
    return out;
}

std::vector<std::string> rate_names() {
    std::vector<std::string> names;
    for (uint32_t r : brevak::module_rates) names.push_back(std::to_string(r));
    return names;
}

// A file name given as "" names nothing: an empty INPUT was taken for no
// input at all, and encode crashed on it.
const CLI::Validator non_empty(
    [](std::string &name) { return name.empty() ? std::string("an empty name names no file") : std::string(); },
    "", "non-empty");

void add_job_options(CLI::App *cmd, job_options &o) {
    cmd->add_option("--format", o.format,
                    "Output: dvd, bdav, hdmv, m2ts, wav or w64 (default: wav for .wav, w64 for .w64, m2ts for "
                    ".m2ts, dvd for .lpcm, .pcm and standard output; any other name needs --format)")
        ->check(CLI::IsMember(form_names(), CLI::ignore_case));
    cmd->add_option("--wav", o.wav_kind,
                    "WAV form: plain or extensible (default: plain for mono and stereo 16-bit in the default "
                    "layout, else WAVE_FORMAT_EXTENSIBLE with the channel mask)")
        ->check(CLI::IsMember({"plain", "extensible"}));
    cmd->add_flag("--emphasis", o.emphasis, "Mark the audio as pre-emphasised (48000 Hz only)");
    cmd->add_flag("--mute", o.mute, "Set the mute flag in the LPCM header");
    add_whole<uint32_t>(cmd, "--dynamic-range", o.dynamic_range, 0, 255,
                        "Dynamic range control byte of the LPCM header, 0 to 255 (default 128)");
    add_whole<uint32_t>(cmd, "--channel-mode", o.channel_mode, 0, std::numeric_limits<uint32_t>::max(),
                        "Expert: the module's channel mode (0 to 7 or 9) instead of the one the "
                        "channel count gives");
    auto *frames_only = cmd->add_flag("--frames-only", o.frames_only,
                                      "Plain LPCM frames with no parameter header (the default; kept for scripts)");
    cmd->add_flag("--header", o.header, "Put the 4-byte LPCM parameter header first (DVD and BDAV)")
        ->excludes(frames_only);
    cmd->add_option("--units", o.units, "Write the unit index as CSV to this file")->check(non_empty);
    cmd->add_flag("--convert", o.convert, "Accept input that is not 16-bit PCM (float, 24-bit, ...)");
    add_whole<uint32_t>(cmd, "--resample", o.resample_rate, 1, std::numeric_limits<uint32_t>::max(),
                        "Resample to " + rate_list("or") + " Hz")
        ->check(CLI::IsMember(rate_names()));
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
    add_real(cmd, "--gain", o.gain_db, -60.0, 60.0, "Gain in dB before the reduction (and the clip count)");
    cmd->add_flag("--loudness", o.loudness,
                  "Measure EBU R128 loudness (integrated, range, true peak) of the output");
    cmd->add_option("--json", o.json, "Write a JSON report of the run to FILE (- for standard output)")
        ->check(non_empty);
    add_conform_options(cmd, o);
    auto *stream = add_whole<uint32_t>(cmd, "--audio-stream", o.audio.number, 0, 999,
                                       "A container's audio stream to read: the N-th, from 0 (default: the one "
                                       "ffmpeg takes; check INPUT lists them)");
    cmd->add_option("--language", o.audio.language,
                    "A container's audio stream in LANG (its language tag, e.g. eng), where several are")
        ->check(non_empty)
        ->excludes(stream);
}

}  // namespace

CLI::App *add_encode(CLI::App &app, job_options &enc, batch_options &batch) {
    auto *encode = app.add_subcommand("encode", "Encode INPUT to OUTPUT through the module, or INPUT... into -o DIR");
    encode->add_option("FILES", batch.inputs,
                       "INPUT OUTPUT: an audio file libsndfile reads and the output file (- for standard input "
                       "or output); with -o, every INPUT")
        ->required()
        ->check(non_empty);
    encode->add_option("-o,--output-dir", batch.dir,
                       "Convert every INPUT into DIR, each named from its input with the form's suffix "
                       "(.lpcm, .wav, .w64)")
        ->type_name("DIR")
        ->check(non_empty);
    add_whole<unsigned>(encode, "-j,--jobs", batch.jobs, 1, max_batch_jobs,
                        "With -o: conversions at once (default: the CPUs this process may use)");
    encode->add_flag("--fail-fast", batch.fail_fast, "With -o: start no further input once one has failed");
    add_job_options(encode, enc);
    encode->get_option("--rate")->needs(encode->get_option("--raw"));
    encode->get_option("--channels")->needs(encode->get_option("--raw"));
    encode->add_flag("--no-sync", enc.no_sync,
                     "Scratch output: leave out the fsync of the output, its directory and the unit index");
    encode->add_flag("-q,--quiet", enc.quiet, "No progress line and no summary");
    encode->add_flag("-f,--force", enc.force,
                     "Replace an existing output (or unit index) that is not writable, as cp -f does");
    return encode;
}

CLI::App *add_check(CLI::App &app, job_options &chk, std::string &stream) {
    auto *check = app.add_subcommand(
        "check", "List every problem the module finds with the settings encode would use");
    check->add_option("INPUT", chk.input, "The input encode would read")->check(non_empty);
    check->add_option("OUTPUT", chk.output, "The output name encode would write (its form follows from it)")
        ->check(non_empty);
    add_job_options(check, chk);
    check->add_flag("-q,--quiet", chk.quiet, "Print only the problems, and nothing when there are none");
    check->add_option("--stream", stream,
                      "Stream being authored: vcd, svcd, dvd (default), bdav, or the host's number");
    return check;
}

CLI::App *add_tone(CLI::App &app, tone_options &tone) {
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
    return tone_cmd;
}

void take_files(batch_options &batch, job_options &enc) {
    if (!batch.dir.empty()) return;
    if (batch.jobs || batch.fail_fast)
        throw CLI::ValidationError(batch.jobs ? "-j" : "--fail-fast", "applies to a batch (-o DIR)");
    if (batch.inputs.size() != 2)
        throw CLI::ValidationError("FILES", batch.inputs.size() < 2 ? "OUTPUT is missing (or -o DIR for a batch)"
                                                                    : "more than one INPUT takes -o DIR");
    enc.input = batch.inputs[0];
    enc.output = batch.inputs[1];
}

}  // namespace brevak_tool
