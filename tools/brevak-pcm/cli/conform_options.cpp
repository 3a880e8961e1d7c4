// SPDX-License-Identifier: MIT
#include "cli/conform_options.h"

#include <string>

#include "cli/numbers.h"

namespace brevak_tool {
namespace {

// The speeds a resampling step serves without an absurd filter: a quarter
// to four times.
bool speed_in_range(const ratio &r) { return r.num <= 4 * r.den && 4 * r.num >= r.den; }

ratio speed_of(const std::string &text) {
    std::string why;
    const auto r = parse_ratio(text, why);
    if (!r) throw CLI::ValidationError("--speed", why);
    if (!speed_in_range(*r)) throw CLI::ValidationError("--speed", "'" + text + "' is out of range 1/4 to 4");
    return *r;
}

time_value time_of(const std::string &option, const std::string &text, bool may_be_negative) {
    std::string why;
    const auto t = parse_time(text, why);
    if (!t) throw CLI::ValidationError(option, "'" + text + "': " + why);
    if (t->count < 0 && !may_be_negative) throw CLI::ValidationError(option, "'" + text + "' is negative");
    return *t;
}

// "3,1,2": input channels by number, from 1.
std::vector<uint32_t> channel_list(const std::string &text) {
    std::vector<uint32_t> out;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        out.push_back(parse_whole<uint32_t>("--channels-from", item, 1, 255));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (out.size() > 255) throw CLI::ValidationError("--channels-from", "names more than 255 channels");
    return out;
}

void add_timing(CLI::App *cmd, job_options &o) {
    cmd->add_option_function<std::string>(
           "--delay", [&o](const std::string &v) { o.conform.delay = time_of("--delay", v, true); },
           "Silence of this length first, or (negative) the start cut: 1601 (sample frames), 250ms, -1.5s, "
           "HH:MM:SS.mmm, or N@24000/1001 (the length of N video frames)")
        ->type_name("T");
    cmd->add_option_function<std::string>(
           "--trim",
           [&o](const std::string &v) {
               std::string why;
               const auto span = parse_span(v, why);
               if (!span) throw CLI::ValidationError("--trim", why);
               o.conform.trim_start = span->first;
               o.conform.trim_end = span->second;
           },
           "Take the input from START (to END): times as for --delay, on the input's own clock")
        ->type_name("START[:END]");
    cmd->add_option_function<std::string>(
           "--duration",
           [&o](const std::string &v) {
               const time_value t = time_of("--duration", v, false);
               if (t.count == 0) throw CLI::ValidationError("--duration", "'" + v + "' is shorter than a sample frame");
               o.conform.duration = t;
           },
           "The output's exact length: the audio cut, or padded with silence at the end")
        ->type_name("T");
}

void add_channels(CLI::App *cmd, job_options &o) {
    cmd->add_option("--remix", o.conform.remix,
                    "Down- or up-mix with coefficients of 1/sqrt(2): stereo (from 5.1 as ITU-R BS.775 Lo/Ro, "
                    "from 7.1, from mono), 5.1 (from 7.1), 7.1 (from 6.1)")
        ->check(CLI::IsMember({"stereo", "5.1", "7.1"}))
        ->type_name("PRESET");
    cmd->add_option_function<std::string>(
           "--channels-from", [&o](const std::string &v) { o.conform.channels_from = channel_list(v); },
           "Take these input channels, in this order, by number from 1 (3,1,2); --layout then names "
           "what they are")
        ->type_name("LIST");
}

void add_loudness(CLI::App *cmd, job_options &o) {
    auto *normalize =
        cmd->add_option_function<std::string>(
               "--normalize",
               [&o](const std::string &v) { o.conform.normalize_lufs = parse_real("--normalize", v, -70.0, 0.0); },
               "Measure the input first, then apply the one gain that brings its integrated loudness to "
               "LUFS (EBU R128), lowered where the true peak would pass --true-peak; needs a file, not a pipe")
            ->type_name("LUFS");
    if (CLI::Option *gain = cmd->get_option_no_throw("--gain")) normalize->excludes(gain);
    add_real(cmd, "--true-peak", o.conform.true_peak_dbtp, -30.0, 0.0,
             "The true-peak ceiling of --normalize in dBTP (default -1); no limiter: the gain is lowered")
        ->type_name("DBTP")
        ->needs(normalize);
}

}  // namespace

void add_conform_options(CLI::App *cmd, job_options &o) {
    cmd->add_option_function<std::string>(
           "--speed", [&o](const std::string &v) { o.conform.speed = speed_of(v); },
           "Play the audio RATIO times faster, pitch following, in one resampling step with --resample: "
           "25/24 (film to PAL), 24/25, 1001/1000, 1000/1001, any P/Q")
        ->type_name("RATIO");
    add_timing(cmd, o);
    add_channels(cmd, o);
    add_loudness(cmd, o);
}

}  // namespace brevak_tool
