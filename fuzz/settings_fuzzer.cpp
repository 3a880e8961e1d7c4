// SPDX-License-Identifier: MIT
// Fuzzes the settings checks: any record, rate and stream type, walked with
// brevakCheckFirst/brevakCheckNext (with restarts, null records and records
// changed in between), against a model of the eight checks kept here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "fuzz_support.h"

namespace {

using fuzz::host_err_printf;
using fuzz::host_reports;

brevak_function lookup_with_reporter(const char *name) {
    if (std::strcmp(name, "err_printf") == 0)
        return reinterpret_cast<brevak_function>(host_err_printf);
    return nullptr;
}
brevak_function lookup_without_reporter(const char *) { return nullptr; }

// The mask a host of kind 3 answers, and how often the module asked for it.
uint32_t host_mask = 0;
int mask_calls = 0;
uint32_t answer_mask() {
    ++mask_calls;
    return host_mask;
}
brevak_function lookup_with_mask(const char *name) {
    if (std::strcmp(name, "channel_mask") == 0) return reinterpret_cast<brevak_function>(answer_mask);
    return lookup_with_reporter(name);
}

// 0: no lookup, 1: one that answers "err_printf", 2: one that answers
// nothing, 3: one that answers "err_printf" and "channel_mask".
callback_lookup lookup_of(int kind) {
    return kind == 0 ? nullptr : kind == 1 ? lookup_with_reporter : kind == 2 ? lookup_without_reporter
                                                                              : lookup_with_mask;
}

struct finding {
    int32_t code;
    std::string text;
};

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...) {
    char text[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

int32_t as_int(uint32_t v) { return static_cast<int32_t>(v); }

// The nine checks, in their order, written out independently of src/. The
// ninth needs the mask the enumeration took from the host, if any.
std::vector<finding> model_findings(const brevak_settings &s, int32_t stream, uint32_t rate,
                                    const uint32_t *mask) {
    std::vector<finding> out;
    if (rate != 48000 && rate != 96000 && rate != 192000)
        out.push_back({0x100000, format("P006:Invalid PCM audio sample rate (%d), should be "
                                        "48000 or 96000", as_int(rate))});
    // Modes 0 to 7 and 9 exist; BDAV takes those with an even count, and mono.
    const uint32_t cm = s.channel_mode;
    const bool some_form = cm <= 7 || cm == 9;
    const bool bdav_refuses = cm == 2 || cm == 4 || cm == 6;
    if (!some_form)
        out.push_back({0x100001, format("P007:Invalid number of PCM audio channels (%d), range "
                                        "is 0 .. 1", as_int(cm))});
    else if (s.output_type == 1 && bdav_refuses)
        out.push_back({0x100001, format("P007:Invalid number of PCM audio channels (%d) for BDAV "
                                        "output, must be 0, 1, 3, 5, 7 or 9", as_int(cm))});
    if (s.mute > 1)
        out.push_back({0x100002, format("P008:Invalid PCM audio mute flag (%d), range is 0 .. 1",
                                        as_int(s.mute))});
    // 16 bits everywhere; 20 and 24 bits for DVD and BDAV; 24 bits for WAV.
    if (s.quantization > 2)
        out.push_back({0x100003, format("P009:Invalid PCM audio quantization (%d), must be 0 "
                                        "(16-bit), 1 (20-bit) or 2 (24-bit)",
                                        as_int(s.quantization))});
    else if (s.quantization == 1 && s.output_type == 2)  // plain WAV only
        out.push_back({0x100003, format("P009:Invalid PCM audio quantization (%d) for WAV "
                                        "output, must be 0 (16-bit) or 2 (24-bit)",
                                        as_int(s.quantization))});
    if (s.emphasis > 1)
        out.push_back({0x100004, format("P010:Invalid PCM audio emphasis (%d), range is 0 .. 1",
                                        as_int(s.emphasis))});
    if (s.emphasis == 1 && rate != 48000)
        out.push_back({0x100004, "P011:Invalid PCM audio emphasis for 96kHz audio, must be off"});
    if (s.output_type > 4)
        out.push_back({0x100006, "P012:Invalid output type, only DVD, BDAV, WAV, WAV extensible and "
                                 "Wave64 are available now"});
    if (stream == 1)
        out.push_back({0x200, "P004:Invalid audio type (PCM) for VCD, should be MPEG"});
    else if (stream == 3)
        out.push_back({0x1000, "P005:Invalid audio type (PCM) for SVCD, should be MPEG"});
    // Types 3 and 4 with valid channels: the host's mask, one bit per
    // channel below bit 18 (or none).
    if ((s.output_type == 3 || s.output_type == 4) && some_form && mask != nullptr) {
        const uint32_t channels = cm <= 7 ? cm + 1 : 2;
        const bool fits = *mask == 0 || ((*mask >> 18) == 0 && static_cast<uint32_t>(__builtin_popcount(*mask)) == channels);
        if (!fits)
            out.push_back({0x100007, format("P016:Invalid PCM audio channel mask (0x%X) for %d channels, "
                                            "must set one of bits 0 to 17 per channel, or none",
                                            *mask, as_int(channels))});
    }
    return out;
}

const char *const null_record_text = "P012:Invalid brevak_settings parameter";

bool documented(int32_t code) {
    return code == 0 || code == 2 || code == 0x200 || code == 0x1000 ||
           (code >= 0x100000 && code <= 0x100004) || code == 0x100006 || code == 0x100007;
}

std::string last_error_text() {
    const char *text = brevakGetLastErrString();
    CHECK(text != nullptr);
    CHECK(std::memchr(text, '\0', 256) != nullptr);  // terminated within its 256 bytes
    return text;
}

uint32_t pick_field(FuzzedDataProvider &in, bool raw, std::initializer_list<uint32_t> usual) {
    if (raw) return in.ConsumeIntegral<uint32_t>();
    const auto i = in.ConsumeIntegralInRange<size_t>(0, usual.size() - 1);
    return usual.begin()[i];
}

// The module's enumeration as the model sees it.
struct model_state {
    int reported = 0;
    bool host_reporter = false;
    std::string last_error;
    bool have_mask = false;  // brevakCheckFirst had a mask from the host
    uint32_t mask = 0;
};

struct inputs {
    brevak_settings s;
    int32_t stream;
    uint32_t rate;
};

void fill(FuzzedDataProvider &in, inputs &x) {
    const auto raw = in.ConsumeIntegral<uint16_t>();
    auto bit = [&](int i) { return ((raw >> i) & 1) != 0; };
    x.s.channel_mode = pick_field(in, bit(0), {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 0xFFFFFFFFu});
    x.s.reserved = in.ConsumeIntegral<uint32_t>();
    x.s.emphasis = pick_field(in, bit(1), {0, 1, 2});
    x.s.mute = pick_field(in, bit(2), {0, 1, 2});
    x.s.quantization = pick_field(in, bit(3), {0, 1, 2, 3});
    x.s.dynamic_range = in.ConsumeIntegral<uint32_t>();
    x.s.output_type = pick_field(in, bit(4), {0, 1, 2, 3, 4, 5});
    x.s.sample_count = in.ConsumeIntegral<uint32_t>();
    x.rate = pick_field(in, bit(5), {48000, 96000, 192000, 44100, 0});
    x.stream = static_cast<int32_t>(pick_field(in, bit(6), {0, 1, 2, 3, 4}));
}

// Compares what one check call did with the model's expectation.
void expect(int32_t result, int32_t code, size_t reports_before, const std::string *host_text,
            const model_state &m) {
    CHECK(documented(result));
    CHECK(result == code);
    if (host_text != nullptr) {
        CHECK(host_reports.size() == reports_before + 1);
        CHECK(host_reports.back() == *host_text);
    } else {
        CHECK(host_reports.size() == reports_before);
    }
    CHECK(last_error_text() == m.last_error);
}

// One pass of the model: the finding numbered one above those reported.
int32_t model_pass(model_state &m, const inputs &x, const std::string **host_text) {
    static std::string text;
    const std::vector<finding> f = model_findings(x.s, x.stream, x.rate, m.have_mask ? &m.mask : nullptr);
    *host_text = nullptr;
    if (static_cast<int>(f.size()) <= m.reported) return 0;
    const finding &due = f[static_cast<size_t>(m.reported)];
    ++m.reported;
    text = due.text;
    if (m.host_reporter)
        *host_text = &text;
    else
        m.last_error = due.text;
    return due.code;
}

int32_t model_null_record(model_state &m, const std::string **host_text) {
    static const std::string text = null_record_text;
    *host_text = nullptr;
    if (m.host_reporter)
        *host_text = &text;
    else
        m.last_error = text;
    return 2;
}

// A call that starts an enumeration: it takes its reporter first, and only
// a record restarts the count.
int32_t model_restart(model_state &m, const inputs &x, bool null_record, bool host,
                      const std::string **host_text, bool mask_host = false) {
    m.host_reporter = host;
    m.have_mask = false;
    if (null_record) return model_null_record(m, host_text);
    // The forms that state a mask ask for it, once.
    if (mask_host && (x.s.output_type == 3 || x.s.output_type == 4)) {
        m.have_mask = true;
        m.mask = host_mask;
    }
    m.reported = 0;
    m.last_error.clear();
    return model_pass(m, x, host_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    host_reports.clear();
    inputs x{};
    fill(in, x);

    // Every input starts its enumeration afresh with brevakCheckSettings,
    // whatever an earlier input left behind.
    model_state m;
    const std::string *text;
    int32_t code = model_restart(m, x, false, false, &text);
    expect(brevakCheckSettings(&x.s, x.stream, x.rate), code, 0, text, m);

    const brevak_settings before = x.s;
    host_mask = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 0x3F);
    const auto kind = in.ConsumeIntegralInRange<int>(0, 3);
    code = model_restart(m, x, false, kind == 1 || kind == 3, &text, kind == 3);
    const size_t reports = host_reports.size();
    mask_calls = 0;
    expect(brevakCheckFirst(lookup_of(kind), &x.s, x.stream, x.rate), code, reports, text, m);
    CHECK(mask_calls == (m.have_mask ? 1 : 0));
    CHECK(std::memcmp(&before, &x.s, sizeof before) == 0);  // the checks never write

    for (int step = 0; step < 24 && in.remaining_bytes() != 0; ++step) {
        const size_t n = host_reports.size();
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:  // a null record in the middle of an enumeration changes nothing
            expect(brevakCheckNext(nullptr, x.stream, x.rate), model_null_record(m, &text), n,
                   text, m);
            break;
        case 1: {  // the host changes its record between two calls
            inputs changed{};
            fill(in, changed);
            x = changed;
            break;
        }
        case 2: {  // a fresh enumeration, null record included
            const bool null_record = in.ConsumeBool();
            const auto next_kind = in.ConsumeIntegralInRange<int>(0, 3);
            code = model_restart(m, x, null_record, next_kind == 1 || next_kind == 3, &text,
                                 next_kind == 3);
            expect(brevakCheckFirst(lookup_of(next_kind), null_record ? nullptr : &x.s, x.stream,
                                    x.rate),
                   code, n, text, m);
            break;
        }
        case 3: {  // brevakCheckSettings restarts with the module's own reporter
            const bool null_record = in.ConsumeBool();
            code = model_restart(m, x, null_record, false, &text);
            expect(brevakCheckSettings(null_record ? nullptr : &x.s, x.stream, x.rate), code, n,
                   text, m);
            break;
        }
        case 4: {  // defaults keep sample_count
            const uint32_t count = x.s.sample_count;
            CHECK(brevakDefaults(&x.s) == 0);
            CHECK(x.s.sample_count == count);
            CHECK(x.s.channel_mode == 1 && x.s.reserved == 4 && x.s.emphasis == 0 &&
                  x.s.mute == 0 && x.s.quantization == 0 && x.s.dynamic_range == 128 &&
                  x.s.output_type == OUTPUT_DVD);
            break;
        }
        default: {
            code = model_pass(m, x, &text);
            expect(brevakCheckNext(&x.s, x.stream, x.rate), code, n, text, m);
            break;
        }
        }
    }

    // The enumeration ends: every finding once, then 0 for good.
    const size_t total = model_findings(x.s, x.stream, x.rate, m.have_mask ? &m.mask : nullptr).size();
    for (size_t i = 0; i <= total + 1; ++i) {
        const size_t n = host_reports.size();
        code = model_pass(m, x, &text);
        expect(brevakCheckNext(&x.s, x.stream, x.rate), code, n, text, m);
    }
    CHECK(brevakCheckNext(&x.s, x.stream, x.rate) == 0);
    return 0;
}
