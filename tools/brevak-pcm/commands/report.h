/* SPDX-License-Identifier: MIT */
// The report for scripts (--json): what encode or check did, as one
// versioned JSON document (report.schema.json beside this file says its
// shape). Written whatever the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/level_meter.h"
#include "console/messages.h"
#include "commands/job_plan.h"

namespace brevak_tool {

inline constexpr int report_schema_version = 1;

struct run_report {
    std::string command;  // "encode" or "check"
    int exit_status = 0;
    std::string status;   // in a batch: "converted", "failed" or "not started" (no exit status)
    const job_options *options = nullptr;
    const job_plan *plan = nullptr;  // null when nothing was planned
    // The output, once written (encode).
    bool written = false;
    uint64_t units = 0, bytes = 0, frames = 0;
    bool header = false;
    uint64_t clipped = 0;
    uint64_t nonfinite = 0;
    std::optional<double> peak_dbfs;
    std::optional<loudness> measured;
    std::vector<message> messages;  // as said
};

// The report as one line of JSON.
std::string report_text(const run_report &r);
// The report of a batch's input that --fail-fast left out.
std::string not_started_report(const job_options &o);
// Whether the report could be written to `name` as write_report will:
// tried (and dropped) before any audio is written, so that a report that
// cannot be written fails the run before its output exists. `slot`: the
// cleanup slot it may take meanwhile (released again).
bool report_writable(const std::string &name, int slot, std::string &error);
// Writes the report to `name` ("-": standard output); false with `error`.
bool write_report(const std::string &name, const run_report &r, std::string &error);
// A batch's report: one document with each input's report (report_text)
// under "runs", in the order of the inputs.
bool write_batch_report(const std::string &name, int exit_status, const std::vector<std::string> &runs,
                        std::string &error);

}  // namespace brevak_tool
