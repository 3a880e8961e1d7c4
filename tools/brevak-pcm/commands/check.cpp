// SPDX-License-Identifier: MIT
// check: every problem encode would meet, with the module's codes, and
// nothing written.
#include <cstdio>

#include "commands/commands.h"
#include "commands/encode.h"
#include "base/paths.h"
#include "console/messages.h"
#include "commands/job_plan.h"
#include "commands/report.h"
#include "input/readers/reader_table.h"

namespace brevak_tool {
namespace {

std::string hex(int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
    return buf;
}

// Prints every problem, then the count; the exit status follows it. A
// report on standard output takes the listing's place.
int report(const job_options &o, const std::vector<message> &listed) {
    size_t n = 0, warned = 0;
    for (const message &m : listed) {
        n += m.level == severity::error ? 1 : 0;
        warned += m.level == severity::warning ? 1 : 0;
    }
    if (o.json == "-") return n == 0 ? 0 : exit_failure;
    for (const message &m : listed) {
        // -q: the problems only, and nothing when there are none.
        if (o.quiet && m.level == severity::warning) continue;
        if (m.result != 0)
            std::printf("%s [code %s]\n", line_of(m).c_str(), hex(m.result).c_str());
        else
            std::printf("%s\n", line_of(m).c_str());
    }
    if (o.quiet) return n == 0 ? 0 : exit_failure;
    if (n == 0)
        std::printf("no problems");
    else
        std::printf("%zu problem%s", n, n == 1 ? "" : "s");
    if (warned > 0) std::printf(", %zu warning%s", warned, warned == 1 ? "" : "s");
    std::printf("\n");
    return n == 0 ? 0 : exit_failure;
}

// A container's audio streams, and the one encode reads (--audio-stream
// and --language choose another).
void print_streams(const job_options &o, const std::optional<stream_origin> &origin) {
    if (!origin || o.quiet || o.json == "-") return;
    const stream_origin &g = *origin;
    std::printf("%s: %s, %zu audio stream%s:\n", input_name(o.input).c_str(), g.container.c_str(), g.streams.size(),
                g.streams.size() == 1 ? "" : "s");
    for (const audio_stream_info &s : g.streams) {
        std::string line = "  " + std::to_string(s.number) + ": stream #" + std::to_string(s.index) + ", " + s.codec +
                           ", " + std::to_string(s.rate) + " Hz, " + std::to_string(s.channels) + " channel" +
                           (s.channels == 1 ? "" : "s") + (s.layout.empty() ? "" : " (" + s.layout + ")");
        if (!s.language.empty()) line += ", " + s.language;
        if (!s.title.empty()) line += ", \"" + s.title + "\"";
        if (s.seconds) {
            char secs[32];
            std::snprintf(secs, sizeof secs, ", %.3f s", *s.seconds);
            line += secs;
        }
        if (s.is_default) line += ", default";
        if (s.number == g.chosen) line += "  <- encode reads this one: " + g.why;
        std::printf("%s\n", line.c_str());
    }
    if (g.streams.size() > 1) std::printf("  (--audio-stream N or --language LANG reads another)\n");
}

}  // namespace

int check_steps(const job_options &o, job_plan &p);

// check's report lists what it prints: each finding with its code.
int run_check(const job_options &o) {
    // A report that may not be written where it is asked for is not written at all.
    if (const auto problem = report_usage(o, false)) {
        fail(failure_code::usage, *problem);
        return exit_usage;
    }
    job_plan p;
    run_report r;
    if (!o.json.empty()) log_messages(&r.messages);
    const int status = check_steps(o, p);
    log_messages(nullptr);
    if (o.json.empty()) return status;
    r.command = "check";
    r.exit_status = status;
    r.options = &o;
    r.plan = &p;
    for (const message &m : plan_messages(p, "", o.input, o.strict)) r.messages.push_back(m);
    std::string error;
    if (write_report(o.json, r, error)) return status;
    fail(failure_code::output, error);
    return status == 0 ? exit_failure : status;
}

int check_steps(const job_options &o, job_plan &p) {
    if (const auto problem = check_usage(o, p.output)) {
        fail(failure_code::usage, *problem);
        return exit_usage;
    }
    if (stdin_closed(o.input)) {
        fail(failure_code::input, "standard input is closed");
        return exit_failure;
    }
    module m;
    std::string error;
    if (!load_module(m, o.module_path, error)) {
        fail(failure_code::module, error);
        return exit_failure;
    }
    if (!prepare(m, o, p, error)) {
        // The streams are listed all the same: the listing shows which
        // one --audio-stream or --language would take instead.
        input_request r;
        r.name = o.input;
        r.audio = o.audio;
        r.quiet = true;
        print_streams(o, list_streams(r));
        std::fflush(stdout);
        fail(failure_code::input, error);
        return exit_failure;
    }
    // As encode does once the settings pass: an input that holds no audio,
    // or breaks off in its first block, is a problem too.
    if (p.source) {
        const uint8_t *block = nullptr;
        const long got = p.source->next(&block);
        if (got <= 0) p.problems.push_back(no_first_block(*p.source, o.input, got));
        print_streams(o, p.source->input().origin);
    }
    return report(o, plan_messages(p, "", o.input, o.strict));
}

}  // namespace brevak_tool
