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

json seconds_of(uint64_t frames, uint32_t rate) { return static_cast<double>(frames) / rate; }

void timing_of(const conform_facts &c, json &out) {
    if (c.trim_start)
        out["trim"] = {{"start_frame", *c.trim_start},
                       {"end_frame", c.trim_end ? json(*c.trim_end) : json(nullptr)},
                       {"start_seconds", seconds_of(*c.trim_start, c.input_rate)},
                       {"end_seconds", c.trim_end ? seconds_of(*c.trim_end, c.input_rate) : json(nullptr)}};
    if (c.delay)
        out["delay"] = {{"frames", *c.delay}, {"seconds", static_cast<double>(*c.delay) / c.output_rate}};
    if (c.duration)
        out["duration"] = {{"frames", *c.duration},
                           {"seconds", seconds_of(*c.duration, c.output_rate)},
                           {"padded_frames", c.padded}};
}

// What each stage that conforms the audio did; null when none was asked for.
json conform_of(const conform_facts &c) {
    json out = json::object();
    if (c.speed)
        out["speed"] = {{"ratio", std::to_string(c.speed->num) + "/" + std::to_string(c.speed->den)},
                        {"input_rate", c.input_rate},
                        {"played_rate", c.input_rate * static_cast<double>(c.speed->num) / static_cast<double>(c.speed->den)},
                        {"output_rate", c.output_rate}};
    timing_of(c, out);
    if (!c.remix.empty()) out["remix"] = {{"preset", c.remix}, {"from", c.remix_from}, {"to", c.remix_to}};
    if (!c.channels_from.empty()) out["channels_from"] = c.channels_from;
    if (const auto &n = c.normalize)
        out["normalize"] = {{"target_lufs", n->target_lufs},
                            {"true_peak_ceiling_dbtp", n->ceiling_dbtp},
                            {"measured_lufs", or_null(n->measured_lufs)},
                            {"measured_true_peak_dbtp", or_null(n->measured_true_peak_dbtp)},
                            {"gain_db", or_null(n->gain_db)},
                            {"limited_by_true_peak", n->limited}};
    return out.empty() ? json(nullptr) : out;
}

json audio_stream_of(const audio_stream_info &s) {
    return {{"number", s.number},
            {"index", s.index},
            {"codec", s.codec},
            {"rate", s.rate},
            {"channels", s.channels},
            {"layout", s.layout.empty() ? json(nullptr) : json(s.layout)},
            {"language", s.language.empty() ? json(nullptr) : json(s.language)},
            {"title", s.title.empty() ? json(nullptr) : json(s.title)},
            {"seconds", s.seconds ? json(*s.seconds) : json(nullptr)},
            {"default", s.is_default}};
}

// A container's input: the stream read and why, every audio stream, and
// what the output's worth and length rest on.
void origin_of(const input_facts &f, json &in) {
    if (!f.origin) return;
    const stream_origin &g = *f.origin;
    json stream = audio_stream_of(g.streams[g.chosen]);
    stream["chosen_by"] = g.why;
    in["container"] = g.container;
    in["stream"] = stream;
    in["streams"] = json::array();
    for (const audio_stream_info &s : g.streams) in["streams"].push_back(audio_stream_of(s));
    in["lossy"] = g.lossy;
    in["length_from"] = g.length_stated ? "container" : "decoder";
    in["damaged_packets"] = f.damaged;
}

json input_of(const run_report &r) {
    const job_options &o = *r.options;
    json in = {{"name", o.input.empty() ? json(nullptr) : json(input_name(o.input))}};
    if (r.plan == nullptr || !r.plan->source) return in;
    const input_facts f = r.plan->source->input();
    in["format"] = f.encoding;
    in["rate"] = f.rate;
    in["channels"] = f.channels;
    const conform_facts c = r.plan->source->conform();
    in["layout"] = c.remix.empty() ? r.plan->source->layout_name() : c.remix_from;
    in["bits"] = f.bits == 0 ? json(nullptr) : json(f.bits);
    in["seconds"] = f.frames ? json(static_cast<double>(*f.frames) / f.rate) : json(nullptr);
    origin_of(f, in);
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
        const conform_facts c = r.plan->source->conform();
        const bool normalized = c.normalize && c.normalize->gain_db;
        doc["gain_db"] = normalized ? *c.normalize->gain_db : r.options->gain_db;
        if (json conform = conform_of(c); !conform.is_null()) doc["conform"] = conform;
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
