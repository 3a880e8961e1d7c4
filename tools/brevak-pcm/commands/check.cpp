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
        fail(failure_code::input, error);
        return exit_failure;
    }
    // As encode does once the settings pass: an input that holds no audio,
    // or breaks off in its first block, is a problem too.
    if (p.source) {
        const uint8_t *block = nullptr;
        const long got = p.source->next(&block);
        if (got <= 0) p.problems.push_back(no_first_block(*p.source, o.input, got));
    }
    return report(o, plan_messages(p, "", o.input, o.strict));
}

}  // namespace brevak_tool
