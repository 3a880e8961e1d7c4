// SPDX-License-Identifier: MIT
#include "commands/encode.h"
#include "commands/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/paths.h"
#include "module/host_callbacks.h"
#include "commands/muxing_hint.h"
#include "console/progress.h"
#include "output/interrupts.h"

namespace brevak_tool {

encode_session::~encode_session() {
    if (object_ != nullptr) module_.release(object_);
}

int encode_session::run() {
    // A report that may not be written where it is asked for is not written at all.
    if (context_.report == nullptr)
        if (const auto problem = report_usage(o_, true)) {
            fail(failure_code::usage, *problem);
            return exit_usage;
        }
    const bool reporting = !o_.json.empty() || context_.report != nullptr;
    if (reporting) log_messages(&report_.messages);
    const int status = run_steps();
    log_messages(nullptr);
    if (!reporting) return status;
    note_report(status);
    if (context_.report != nullptr) {
        *context_.report = report_text(report_);
        return status;
    }
    std::string error;
    if (write_report(o_.json, report_, error)) return status;
    fail(failure_code::output, error);
    return status == 0 ? exit_failure : status;
}

int encode_session::run_steps() {
    if (const int status = set_up(); status != 0) return status;
    if (const int status = open_outputs(); status != 0) return status;
    return process() ? finish_ok() : finish_error();
}

void encode_session::note_report(int status) {
    report_.command = "encode";
    report_.exit_status = status;
    if (context_.report != nullptr) report_.status = status == 0 ? "converted" : "failed";
    report_.options = &o_;
    report_.plan = &plan_;
    report_.written = status == 0 || (sink_ && out_.in_place());
    if (sink_) {
        report_.units = sink_->units();
        report_.bytes = m2ts_ ? m2ts_->bytes() : sink_->bytes();
        report_.frames = bytes_in_ / (uint64_t{plan_.channels} * plan_.bytes_per_sample);
    }
    if (plan_.source) {
        report_.clipped = plan_.source->clipped();
        report_.nonfinite = plan_.source->nonfinite();
    }
    if (meter_) {
        report_.peak_dbfs = meter_->peak_dbfs();
        report_.measured = meter_->measured();
    }
}

int encode_session::set_up() {
    if (const auto problem = encode_usage(o_, plan_.output)) {
        fail(failure_code::usage, *problem);
        return exit_usage;
    }
    if (stdin_closed(o_.input) || (o_.output == "-" && closed_at_start(STDOUT_FILENO))) {
        fail(failure_code::input, stdin_closed(o_.input) ? "standard input is closed" : "standard output is closed");
        return exit_failure;
    }
    // A larger input pipe lets the writer hand over more per wake-up.
    struct stat in_st {};
    if (o_.input == "-" && fstat(STDIN_FILENO, &in_st) == 0 && S_ISFIFO(in_st.st_mode))
        (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
    std::string error;
    if (!load_module(module_, o_.module_path, error)) {
        fail(failure_code::module, error);
        return exit_failure;
    }
    install_signal_handlers();
    if (!prepare(module_, o_, plan_, error)) {
        fail(failure_code::input, error);
        return exit_failure;
    }
    // Every problem at once: the module's findings, the tool's own, and
    // which option would help.
    const std::string in = input_name(o_.input);
    for (const message &m : plan_messages(plan_, in, o_.input, o_.strict)) say(m);
    for (const std::string &note : plan_.source->conform().notes) say(record(severity::note, "", in, note));
    if (!plan_.refused(o_.strict))
        warn_of_blu_ray_wav(wav_will_be_rf64(), is_riff_wav() && !plan_.source->frames() && names_a_stream(o_.output));
    return plan_.refused(o_.strict) ? exit_failure : 0;
}

int encode_session::open_outputs() {
    // Nothing is written for an input without samples: the module sends
    // its header only with the first bytes.
    got_ = plan_.source->next(&block_);
    if (got_ <= 0) {
        fail(failure_code::input, no_first_block(*plan_.source, o_.input, got_));
        return exit_failure;
    }
    std::string error;
    if (!o_.json.empty() && context_.report == nullptr && !report_writable(o_.json, context_.slot + 1, error)) {
        fail(failure_code::output, error);
        return exit_failure;
    }
    if (!out_.open(o_.output, !o_.no_sync, error, context_.slot, o_.force)) {
        fail(failure_code::output, error);
        return exit_failure;
    }
    const output_choice &c = plan_.output;
    if (!o_.units.empty()) {
        index_ = std::make_unique<index_writer>();
        if (!index_->open(o_.units, !o_.no_sync, error, context_.slot + 1, o_.force)) {
            fail(failure_code::output, error);
            return exit_failure;
        }
        index_->configure(plan_.channels * output_sample_bits(*c.form, o_.bits.value_or(16)), plan_.rate,
                          c.header);
    }
    sink_ = std::make_unique<unit_sink>(out_.fd(), out_.display(), index_.get(), !c.header);
    if (c.form->hdmv_headers)
        if (const auto h = hdmv_frame_header(plan_.rate, plan_.channels, o_.bits.value_or(16),
                                             hdmv_layout_mask(o_, plan_)))
            sink_->prefix_units(*h);
    if (c.form->transport_stream) {
        m2ts_ = std::make_unique<m2ts_writer>();
        if (!m2ts_->open(out_.fd(), out_.display(), plan_.rate, plan_.channels, o_.bits.value_or(16), error)) {
            fail(failure_code::output, error);
            return exit_failure;
        }
        sink_->send_units_to(m2ts_.get());
    }
    set_report_context(input_name(o_.input));
    object_ = module_.create(&host_lookup, &plan_.settings, nullptr, nullptr, plan_.rate);
    if (object_ == nullptr) {
        say(module_message(severity::error, input_name(o_.input), module_.last_error()));
        return exit_failure;
    }
    set_report_context(output_name(o_.output));
    meter_ = std::make_unique<level_meter>(plan_.source->positions(), plan_.rate, plan_.bytes_per_sample,
                                           o_.loudness);
    return 0;
}

bool encode_session::process() {
    audio_source &source = *plan_.source;
    bool ok = module_.init(object_, sink_->stream()) == BREVAK_OK;
    progress_line progress(!o_.quiet && context_.audio_done == nullptr && isatty(STDERR_FILENO) != 0);
    const double frame_bytes = static_cast<double>(plan_.channels) * plan_.bytes_per_sample;
    std::optional<double> total;
    if (const auto frames = source.frames()) total = static_cast<double>(*frames) / plan_.rate;
    uint64_t told_us = 0;
    while (ok && got_ > 0) {
        meter_->add(block_, static_cast<size_t>(got_));
        ok = module_.put_bytes(object_, block_, static_cast<uint32_t>(got_)) == BREVAK_OK;
        bytes_in_ += static_cast<uint64_t>(got_);
        const double done = static_cast<double>(bytes_in_) / frame_bytes / plan_.rate;
        progress.update(done, total);
        if (context_.audio_done != nullptr) {
            const auto us = static_cast<uint64_t>(done * 1e6);
            context_.audio_done->fetch_add(us - told_us, std::memory_order_relaxed);
            told_us = us;
        }
        if (ok) got_ = source.next(&block_);
    }
    progress.clear();
    input_ok_ = got_ >= 0;
    if (module_.done(object_, ok && input_ok_ ? 0 : 1) != BREVAK_OK) ok = false;
    ok = ok && sink_->flush();
    if (ok && m2ts_) {
        std::string error;
        ok = m2ts_->finish(error);
        if (!ok) fail(failure_code::output, error);
    }
    if (!input_ok_) fail(failure_code::input, source.error());
    return ok && input_ok_;
}

// A header written before the length was known gets the real sizes.
bool encode_session::patch_sizes() {
    const tool_form &f = *plan_.output.form;
    const uint64_t sample_bytes = uint64_t{plan_.channels} * plan_.bytes_per_sample;
    const uint64_t frames = bytes_in_ / sample_bytes;
    if (f.patch_sizes == nullptr || plan_.settings.sample_count == frames || !out_.can_patch()) return true;
    const brevak::riff::pcm_format format =
        brevak::riff::format_for(plan_.channels, plan_.rate, plan_.settings.quantization, plan_.mask);
    if (f.patch_sizes(out_, format, frames * sample_bytes, frames)) {
        // A length found only at the end can make the header RF64.
        if (plan_.output.form->output_type == OUTPUT_WAV_EXTENSIBLE && !plan_.source->frames())
            warn_of_blu_ray_wav(brevak::riff::extensible_sizes_for(frames * sample_bytes, frames).rf64, false);
        return true;
    }
    fail(failure_code::output, out_.display() + ": cannot write the " + f.title + " sizes: " + std::strerror(errno));
    return false;
}

// Clipped samples change the sound: a warning, shown even with -q; with
// --strict an error, and a file is not written. Bytes that went to a pipe
// are gone: the run fails after the fact.
bool encode_session::level_ok() {
    if (const uint64_t bad = plan_.source->nonfinite(); bad > 0)
        say(record(severity::warning, "", output_name(o_.output),
                   counted(bad, "non-finite sample") + " (NaN or infinity) in the input became 0"));
    const uint64_t clipped = plan_.source->clipped();
    if (clipped == 0) return true;
    say(record(o_.strict ? severity::error : severity::warning, "W003", output_name(o_.output),
               counted(clipped, "sample") + " clipped (a negative --gain leaves headroom)"));
    return !o_.strict;
}

int encode_session::finish_ok() {
    std::string error;
    if (!level_ok()) {
        if (!out_.in_place()) return finish_error();
        if (!out_.commit(error)) fail(failure_code::output, error);
        return exit_failure;
    }
    if (!patch_sizes()) return finish_error();
    if (const int status = commit_outputs(); status != 0) return status;
    if (!o_.quiet) print_summary();
    if (!o_.quiet && context_.audio_done == nullptr && !names_a_stream(o_.output)) {
        const muxing_facts s{.form = plan_.output.form,
                             .rate = plan_.rate,
                             .channels = plan_.channels,
                             .bits = o_.bits.value_or(16),
                             .header = plan_.output.header};
        if (const auto line = next_step(s, o_.output)) tool_message(*line);
    }
    if (!o_.quiet && is_wav_form(*plan_.output.form) && plan_.settings.sample_count == BREVAK_SAMPLE_COUNT_UNKNOWN &&
        !out_.can_patch())
        tool_message(out_.display() + ": the input did not state its length, so the header says \"unknown\" "
                     "(readers read to the end)");
    return 0;
}

// The output and its index are one result: both bytes durable first, then
// both names given with signals held and the folders locked (so that an
// interrupt, or another run into the same names, never leaves one run's
// output beside another's index), then both names made durable.
int encode_session::commit_outputs() {
    std::string error;
    output_file *units = index_ ? &index_->file() : nullptr;
    if ((index_ && !index_->finish_rows(error)) || !out_.prepare(error) || (units && !units->prepare(error))) {
        fail(failure_code::output, error);
        return finish_error();
    }
    {
        signal_block block;
        folder_lock lock({out_.folder(), units ? units->folder() : std::string()});
        if (!out_.publish(error)) {
            fail(failure_code::output, error);
            return finish_error();
        }
        if (units && !units->publish(error)) {
            fail(failure_code::output, error);
            tool_message(out_.display() + " is complete; its unit index " + units->display() + " was not written");
            return exit_failure;
        }
        if (units)
            register_cleanup(context_.slot, out_.display() + " and its unit index " + units->display() + " are complete",
                             nullptr);
    }
    for (output_file *f : {&out_, units})
        if (f && !f->make_name_durable(error)) {
            fail(failure_code::output, error);
            return exit_failure;
        }
    return 0;
}

int encode_session::finish_error() {
    out_.discard();
    if (index_) index_->discard();
    tool_message(out_.display() + " was not written");
    return exit_failure;
}

void encode_session::print_summary() const {
    const job_plan &p = plan_;
    const uint64_t units = sink_->units();
    const uint64_t headers = sink_->header_left_out() || units == 0 ? 0 : 1;
    const uint64_t frames = bytes_in_ / (uint64_t{p.channels} * p.bytes_per_sample);
    const std::string layout = p.source->layout_name();
    std::string clipped;
    if (const uint64_t c = p.source->clipped(); c > 0)
        clipped = "; " + counted(c, "sample") + " clipped";
    if (const uint64_t n = p.source->nonfinite(); n > 0) clipped += "; " + counted(n, "non-finite sample") + " made 0";
    char level[160];
    const auto peak = meter_->peak_dbfs();
    if (peak)
        std::snprintf(level, sizeof level, "; peak %.2f dBFS", *peak);
    else
        std::snprintf(level, sizeof level, "; silent");
    clipped += level;
    if (const auto l = meter_->measured()) {
        std::snprintf(level, sizeof level, "; %.1f LUFS, LRA %.1f LU, true peak %.1f dBTP", l->integrated_lufs,
                      l->range_lu, l->true_peak_dbtp);
        clipped += level;
    }
    std::fprintf(stderr,
                 "%sbrevak-pcm: %s: %s, %u Hz, %u channel%s%s%s%s: %llu units (%llu header + %llu %s), "
                 "%llu bytes, %.3f s%s\n",
                 message_line_start(), output_name(o_.output).c_str(), p.output.form->title, p.rate, p.channels,
                 p.channels == 1 ? "" : "s", layout.empty() ? "" : " (", layout.c_str(), layout.empty() ? "" : ")",
                 static_cast<unsigned long long>(units), static_cast<unsigned long long>(headers),
                 static_cast<unsigned long long>(units - headers), p.output.form->unit_noun,
                 static_cast<unsigned long long>(m2ts_ ? m2ts_->bytes() : sink_->bytes()), static_cast<double>(frames) / p.rate,
                 clipped.c_str());
}

bool encode_session::is_riff_wav() const {
    const uint32_t type = plan_.output.form->output_type;
    return type == OUTPUT_WAV || type == OUTPUT_WAV_EXTENSIBLE;
}

bool encode_session::wav_will_be_rf64() const {
    const auto frames = plan_.source->frames();
    if (plan_.output.form->output_type != OUTPUT_WAV_EXTENSIBLE || !frames) return false;
    return brevak::riff::extensible_sizes_for(*frames * plan_.channels * plan_.bytes_per_sample, *frames).rf64;
}

void encode_session::warn_of_blu_ray_wav(bool rf64, bool length_unknown) const {
    if (auto w = blu_ray_wav_warning(rf64, length_unknown)) {
        w->subject = output_name(o_.output);
        say(*w);
    }
}

int run_encode(const job_options &o) {
    encode_session session(o);
    return session.run();
}

}  // namespace brevak_tool
