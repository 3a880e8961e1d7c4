// SPDX-License-Identifier: MIT
#include "commands/report.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/io.h"
#include "base/text.h"
#include "base/paths.h"
#include "output/interrupts.h"
#include "output/output_file.h"

namespace brevak_tool {
namespace {

using nlohmann::json;

json or_null(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

const char *kind_of(severity level) {
    switch (level) {
    case severity::warning: return "warning";
    case severity::error: return "error";
    case severity::note: break;
    }
    return "note";
}

json message_of(const message &m) {
    return {{"kind", kind_of(m.level)},
            {"code", m.code.empty() ? json(nullptr) : json(m.code)},
            {"text", line_of(m)}};
}

json input_of(const run_report &r) {
    const job_options &o = *r.options;
    json in = {{"name", o.input.empty() ? json(nullptr) : json(input_name(o.input))}};
    if (r.plan == nullptr || !r.plan->source) return in;
    const input_facts f = r.plan->source->input();
    in["format"] = f.encoding;
    in["rate"] = f.rate;
    in["channels"] = f.channels;
    in["layout"] = r.plan->source->layout_name();
    in["bits"] = f.bits == 0 ? json(nullptr) : json(f.bits);
    in["seconds"] = f.frames ? json(static_cast<double>(*f.frames) / f.rate) : json(nullptr);
    return in;
}

json output_of(const run_report &r) {
    const job_options &o = *r.options;
    json out = {{"name", o.output.empty() ? json(nullptr) : json(output_name(o.output))}};
    if (r.plan == nullptr || r.plan->output.form == nullptr) return out;
    const job_plan &p = *r.plan;
    out["form"] = p.output.form->title;
    out["rate"] = p.rate;
    out["channels"] = p.channels;
    out["layout"] = p.source ? json(p.source->layout_name()) : json(nullptr);
    out["bits"] = o.bits.value_or(16);
    out["header"] = p.output.header;
    out["written"] = r.written;
    if (r.written) {
        out["units"] = r.units;
        out["bytes"] = r.bytes;
        out["frames"] = r.frames;
        out["seconds"] = static_cast<double>(r.frames) / p.rate;
    }
    return out;
}

bool write_document(const std::string &name, const json &doc, std::string &error) {
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    output_file out;
    if (!out.open(name, true, error, 1)) return false;
    const int e = write_all(out.fd(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
    if (e != 0) {
        error = out.display() + ": write error: " + std::strerror(e);
        out.discard();
        return false;
    }
    return out.commit(error);
}

}  // namespace

std::string report_text(const run_report &r) {
    json doc = {{"tool", "brevak-pcm"},
                {"version", BREVAK_VERSION},
                {"schema", report_schema_version},
                {"command", r.command},
                {"exit_status", r.status == "not started" ? json(nullptr) : json(r.exit_status)},
                {"input", input_of(r)},
                {"output", output_of(r)},
                {"messages", json::array()}};
    if (!r.status.empty()) doc["status"] = r.status;
    if (r.plan != nullptr && r.plan->source) {
        doc["dither"] = r.plan->source->dithered();
        doc["gain_db"] = r.options->gain_db;
    }
    if (r.written) {
        doc["clipped_samples"] = r.clipped;
        doc["nonfinite_samples"] = r.nonfinite;
        doc["peak_dbfs"] = or_null(r.peak_dbfs);
    }
    if (r.measured)
        doc["loudness"] = {{"integrated_lufs", r.measured->integrated_lufs},
                           {"range_lu", r.measured->range_lu},
                           {"true_peak_dbtp", r.measured->true_peak_dbtp}};
    for (const message &m : r.messages) doc["messages"].push_back(message_of(m));
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string not_started_report(const job_options &o) {
    run_report r;
    r.command = "encode";
    r.status = "not started";
    r.options = &o;
    return report_text(r);
}

bool report_writable(const std::string &name, int slot, std::string &error) {
    const file_identity id = identify(name, STDOUT_FILENO);
    // Standard output, pipes and devices are written in place: nothing to try.
    if (name == "-" || is_descriptor_name(name) || (id.kind != file_identity::regular && id.kind != file_identity::pending &&
                                                    id.kind != file_identity::none))
        return true;
    output_file probe;
    const bool ok = probe.open(name, false, error, slot);
    probe.discard();
    release_cleanup(slot);
    return ok;
}

bool write_report(const std::string &name, const run_report &r, std::string &error) {
    return write_document(name, json::parse(report_text(r)), error);
}

bool write_batch_report(const std::string &name, int exit_status, const std::vector<std::string> &runs,
                        std::string &error) {
    json doc = {{"tool", "brevak-pcm"},
                {"version", BREVAK_VERSION},
                {"schema", report_schema_version},
                {"command", "encode"},
                {"exit_status", exit_status},
                {"runs", json::array()}};
    for (const std::string &run : runs) doc["runs"].push_back(json::parse(run));
    return write_document(name, doc, error);
}

}  // namespace brevak_tool
