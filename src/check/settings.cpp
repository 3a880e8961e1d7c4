// SPDX-License-Identifier: MIT
#include "check/settings.h"

#include "check/diagnostics.h"
#include "check/messages.h"
#include "brevak/riff.h"
#include "encoder/forms/units.h"

namespace brevak {
namespace {

// One enumeration per thread: findings counted in the current pass,
// findings reported since the enumeration began, its reporter, and the
// channel mask brevakCheckFirst had from the host (none: the count's
// default, which always fits). Threads step through their own.
thread_local int32_t error_count;
thread_local int32_t reported_count;
thread_local brevak_printf_fn report_fn;
thread_local bool have_host_mask;
thread_local uint32_t host_mask;

struct finding {
    msg message;
    int32_t code;
    int value_count;
    int32_t values[3];
};

constexpr int max_findings = 9;

// Values travel as int32_t so that "%d" prints them as signed decimal.
constexpr int32_t as_signed(uint32_t v) { return static_cast<int32_t>(v); }

// The checks in their fixed order; returns how many found.
int collect_findings(const brevak_settings &s, int32_t stream_type, uint32_t sample_rate,
                     finding (&out)[max_findings]) {
    int n = 0;
    if (!takes_rate(sample_rate))
        out[n++] = {msg::sample_rate, BREVAK_ERR_SAMPLE_RATE, 1, {as_signed(sample_rate)}};
    if (!channel_mode_valid(s.output_type, s.channel_mode)) {
        // Valid for some form but not this one: only BDAV refuses any so.
        if (channels_of(s.channel_mode) != 0)
            out[n++] = {msg::channels_bdav, BREVAK_ERR_CHANNELS, 1, {as_signed(s.channel_mode)}};
        else
            out[n++] = {msg::channels, BREVAK_ERR_CHANNELS, 3, {as_signed(s.channel_mode), 0, 1}};
    }
    if (s.mute > 1) out[n++] = {msg::mute, BREVAK_ERR_MUTE, 3, {as_signed(s.mute), 0, 1}};
    if (!quantization_valid(s.output_type, s.quantization)) {
        // Valid for some form but not this one: only WAV refuses any so.
        const bool elsewhere = s.quantization < quantization_count;
        out[n++] = {elsewhere ? msg::quantization_wav : msg::quantization,
                    BREVAK_ERR_QUANTIZATION, 1, {as_signed(s.quantization)}};
    }
    if (s.emphasis > 1)
        out[n++] = {msg::emphasis, BREVAK_ERR_EMPHASIS, 3, {as_signed(s.emphasis), 0, 1}};
    if (s.emphasis == 1 && sample_rate != emphasis_only_at)
        out[n++] = {msg::emphasis_rate, BREVAK_ERR_EMPHASIS, 0, {}};
    if (s.output_type >= form_count) out[n++] = {msg::output_type, BREVAK_ERR_OUTPUT_TYPE, 0, {}};
    if (stream_type == BREVAK_STREAM_VCD)
        out[n++] = {msg::vcd_stream, BREVAK_ERR_VCD, 0, {}};
    else if (stream_type == BREVAK_STREAM_SVCD)
        out[n++] = {msg::svcd_stream, BREVAK_ERR_SVCD, 0, {}};
    // The mask, for the forms that state one, once the channels are valid.
    const form_facts *f = facts_of(s.output_type);
    const uint32_t channels = channels_of(s.channel_mode);
    if (f != nullptr && f->channel_mask && channel_mode_valid(s.output_type, s.channel_mode) &&
        have_host_mask && !riff::mask_fits(host_mask, channels))
        out[n++] = {msg::channel_mask, BREVAK_ERR_CHANNEL_MASK, 2, {as_signed(host_mask), as_signed(channels)}};
    return n;
}

void report(const finding &f) {
    const char *format = text(f.message);
    switch (f.value_count) {
    case 0: report_fn(format); break;
    case 1: report_fn(format, f.values[0]); break;
    case 2: report_fn(format, f.values[0], f.values[1]); break;
    default: report_fn(format, f.values[0], f.values[1], f.values[2]); break;
    }
}

// One pass: counts the findings and reports the first one not yet reported.
int32_t run_checks(const brevak_settings &s, int32_t stream_type, uint32_t sample_rate) {
    finding findings[max_findings];
    const int n = collect_findings(s, stream_type, sample_rate, findings);
    for (int i = 0; i < n; ++i) {
        ++error_count;
        if (error_count > reported_count) {
            reported_count = error_count;
            report(findings[i]);
            return findings[i].code;
        }
    }
    return BREVAK_OK;
}

int32_t start_enumeration(brevak_printf_fn reporter, callback_lookup mask_lookup,
                          const brevak_settings *settings, int32_t stream_type, uint32_t sample_rate) {
    report_fn = reporter;
    have_host_mask = false;
    if (settings == nullptr) {
        report_fn(text(msg::null_settings));
        return BREVAK_FAILED;
    }
    const form_facts *f = facts_of(settings->output_type);
    if (mask_lookup != nullptr && f != nullptr && f->channel_mask)
        have_host_mask = lookup_channel_mask(mask_lookup, host_mask);
    clear_last_error();
    reported_count = 0;
    error_count = 0;
    return run_checks(*settings, stream_type, sample_rate);
}

}  // namespace

int32_t check_settings(const brevak_settings *settings, int32_t stream_type,
                       uint32_t sample_rate) {
    return start_enumeration(default_err_printf, nullptr, settings, stream_type, sample_rate);
}

}  // namespace brevak

using namespace brevak;

extern "C" {

BREVAK_API int32_t brevakDefaults(brevak_settings *settings) {
    if (settings == nullptr) return BREVAK_FAILED;
    settings->channel_mode = 1;
    settings->reserved = 4;
    settings->emphasis = 0;
    settings->mute = 0;
    settings->quantization = 0;
    settings->dynamic_range = 128;
    settings->output_type = OUTPUT_DVD;
    return BREVAK_OK;
}

BREVAK_API int32_t brevakCheckSettings(const brevak_settings *settings, int32_t stream_type,
                                       uint32_t sample_rate) {
    return check_settings(settings, stream_type, sample_rate);
}

BREVAK_API int32_t brevakCheckFirst(callback_lookup lookup, const brevak_settings *settings,
                                    int32_t stream_type, uint32_t sample_rate) {
    const brevak_printf_fn reporter = lookup_err_printf(lookup);
    return start_enumeration(reporter, lookup, settings, stream_type, sample_rate);
}

BREVAK_API int32_t brevakCheckNext(const brevak_settings *settings, int32_t stream_type,
                                   uint32_t sample_rate) {
    if (report_fn == nullptr) report_fn = default_err_printf;
    if (settings == nullptr) {
        report_fn(text(msg::null_settings));
        return BREVAK_FAILED;
    }
    error_count = 0;
    return run_checks(*settings, stream_type, sample_rate);
}

}  // extern "C"
