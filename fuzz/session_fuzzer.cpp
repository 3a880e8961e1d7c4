// SPDX-License-Identifier: MIT
// Fuzzes a whole session with the module through a recording host: settings,
// the host's buffer size, one planned fault (short or long write, null
// get_buffer, null "malloc"), a sequence of brevakPutBytes calls, then
// brevakDone and brevakFree. Checks the output against a model written here,
// split invariance (a second session with one call), and after a fault that
// nothing usable follows, brevakDone fails and every block is released.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "fuzz_support.h"

namespace {

using fuzz::check_failed;
using fuzz::host_err_printf;
using fuzz::host_reports;

const std::string p002 = "P002:Could not write previous PCM buffer to audio file";
const std::string p003 = "P003:Could not write current PCM buffer to audio file";

// ---------------------------------------------------------------- the plan

enum class fault { none, short_write, long_write, null_buffer, null_malloc };

struct plan {
    brevak_settings settings{};
    uint32_t rate = 48000;
    bool host_reporter = false;
    uint32_t buffer_size = 0;
    fault kind = fault::none;
    int fault_at = -1;  // index of the write, get_buffer or malloc call
    bool abandon = false;
    bool put_before_init = false;
    bool done_before_init = false;
    bool init_twice = false;
    bool calls_after_done = false;
    bool null_arguments = false;
    std::vector<std::vector<uint8_t>> calls;
    std::vector<bool> null_data;  // per call of 0 bytes: pass a null pointer
    bool host_mask = false;       // the lookup answers "channel_mask" (forms 3 and 4 ask it)
    uint32_t mask = 0;
};

struct geometry {
    uint32_t frame_bytes;  // the host's bytes that make one frame
    uint32_t unit_bytes;   // one frame as it leaves
    int64_t frame_ticks;
};

// Modes 0 to 7 carry 1 to 8 channels, 9 stereo.
uint32_t channels_of(uint32_t channel_mode) {
    return channel_mode <= 7 ? channel_mode + 1 : 2;
}

// What each form takes: every mode for DVD and WAV; BDAV the even counts and mono.
bool mode_taken(uint32_t cm, uint32_t output_type) {
    if (cm > 9 || cm == 8) return false;
    return output_type != OUTPUT_BDAV || !(cm == 2 || cm == 4 || cm == 6);
}

// Bytes of one sample in the host's PCM: 2 for 16 bits, 3 for 20 and 24.
uint32_t input_width(const brevak_settings &s) { return s.quantization == 0 ? 2 : 3; }

uint32_t sample_bytes_of(const brevak_settings &s) {
    return channels_of(s.channel_mode) * input_width(s);
}

// Bits per sample as the frames carry them: DVD packs 20 bits in 20,
// BDAV in a 24-bit container.
uint32_t output_bits(const brevak_settings &s) {
    if (s.quantization == 0) return 16;
    return s.quantization == 1 && s.output_type == OUTPUT_DVD ? 20 : 24;
}

bool wav_form(const brevak_settings &s) { return s.output_type >= OUTPUT_WAV && s.output_type <= 4; }
bool states_mask(const brevak_settings &s) { return s.output_type == 3 || s.output_type == 4; }

// The default masks by channel count, and the rule a mask must keep.
uint32_t default_mask(uint32_t channels) {
    static constexpr uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return masks[channels - 1];
}
bool mask_fits(uint32_t mask, uint32_t channels) {
    return mask == 0 || ((mask >> 18) == 0 && static_cast<uint32_t>(__builtin_popcount(mask)) == channels);
}
uint32_t plan_mask(const plan &p) {
    return p.host_mask ? p.mask : default_mask(channels_of(p.settings.channel_mode));
}

geometry model_geometry(const brevak_settings &s, uint32_t rate) {
    const uint32_t sample_bytes = sample_bytes_of(s);
    uint32_t per_frame = 0;
    int64_t ticks = 45000;
    if (s.output_type == OUTPUT_DVD) {
        per_frame = rate == 48000 ? 80 : 160;
    } else if (s.output_type == OUTPUT_BDAV) {
        per_frame = rate == 48000 ? 240 : rate == 96000 ? 480 : 960;
    }
    if (per_frame != 0) ticks = static_cast<int64_t>(per_frame) * 1125 / 2;
    return {per_frame * sample_bytes,
            per_frame * channels_of(s.channel_mode) * output_bits(s) / 8, ticks};
}

bool settings_valid(const brevak_settings &s, uint32_t rate) {
    const uint32_t cm = s.channel_mode;
    return (rate == 48000 || rate == 96000 || rate == 192000) &&
           mode_taken(cm, s.output_type) && s.mute <= 1 && s.quantization <= 2 &&
           !(s.quantization == 1 && s.output_type == OUTPUT_WAV) &&
           s.emphasis <= 1 && !(s.emphasis == 1 && rate != 48000) && s.output_type <= 4;
}

std::vector<uint8_t> synthetic(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed | 1u;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

plan read_plan(FuzzedDataProvider &in) {
    plan p;
    brevak_settings &s = p.settings;
    if (in.ConsumeIntegralInRange<int>(0, 15) != 0) {  // mostly valid settings
        static constexpr uint32_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
        static constexpr uint32_t rates[] = {48000, 96000, 192000};
        s.channel_mode = modes[in.ConsumeIntegralInRange<int>(0, 8)];
        s.output_type = in.ConsumeIntegralInRange<uint32_t>(0, 4);
        if (!mode_taken(s.channel_mode, s.output_type)) ++s.channel_mode;  // BDAV: 3, 5 or 7
        s.quantization = in.ConsumeIntegralInRange<uint32_t>(0, 2);
        if (s.output_type == OUTPUT_WAV && s.quantization == 1) s.quantization = 2;
        p.rate = rates[in.ConsumeIntegralInRange<int>(0, 2)];
        s.emphasis = p.rate == 48000 ? in.ConsumeIntegralInRange<uint32_t>(0, 1) : 0;
        s.mute = in.ConsumeIntegralInRange<uint32_t>(0, 1);
        s.dynamic_range = in.ConsumeIntegral<uint32_t>();
        s.reserved = in.ConsumeIntegral<uint32_t>();
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: s.sample_count = 0; break;
        case 1: s.sample_count = 0xFFFFFFFFu; break;
        case 2: s.sample_count = in.ConsumeIntegralInRange<uint32_t>(0, 100000); break;
        default: s.sample_count = in.ConsumeIntegral<uint32_t>(); break;
        }
    } else {
        s.channel_mode = in.ConsumeIntegral<uint32_t>();
        s.reserved = in.ConsumeIntegral<uint32_t>();
        s.emphasis = in.ConsumeIntegral<uint32_t>();
        s.mute = in.ConsumeIntegral<uint32_t>();
        s.quantization = in.ConsumeIntegral<uint32_t>();
        s.dynamic_range = in.ConsumeIntegral<uint32_t>();
        s.output_type = in.ConsumeIntegral<uint32_t>();
        s.sample_count = in.ConsumeIntegral<uint32_t>();
        p.rate = in.ConsumeIntegral<uint32_t>();
    }
    p.host_reporter = in.ConsumeBool();

    // The largest unit this output sends: one frame, or a WAV piece.
    // A mask: the default, another that fits, none, or anything at all.
    p.host_mask = in.ConsumeBool();
    const bool known_mode = s.channel_mode <= 9 && s.channel_mode != 8;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: p.mask = known_mode ? default_mask(channels_of(s.channel_mode)) : 0; break;
    case 1: p.mask = s.channel_mode == 5 ? 0x60F : 0; break;
    case 2: p.mask = 0; break;
    default: p.mask = in.ConsumeIntegral<uint32_t>(); break;
    }
    const uint32_t unit = wav_form(s) ? 1024 : model_geometry(s, p.rate).unit_bytes;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: p.buffer_size = 0; break;
    case 1: p.buffer_size = unit - 1; break;
    case 2: p.buffer_size = unit; break;
    case 3: p.buffer_size = unit + 1; break;
    case 4: p.buffer_size = in.ConsumeIntegralInRange<uint32_t>(0, 64); break;
    case 5: p.buffer_size = in.ConsumeIntegralInRange<uint32_t>(0, 24000); break;
    default: p.buffer_size = 16384; break;
    }

    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 4: p.kind = fault::short_write; break;
    case 5: p.kind = fault::long_write; break;
    case 6: p.kind = fault::null_buffer; break;
    case 7: p.kind = fault::null_malloc; break;
    default: p.kind = fault::none; break;
    }
    p.fault_at = p.kind == fault::null_malloc ? in.ConsumeIntegralInRange<int>(0, 2)
                                              : in.ConsumeIntegralInRange<int>(0, 300);

    const auto flags = in.ConsumeIntegral<uint8_t>();
    p.abandon = (flags & 1) != 0;
    p.put_before_init = (flags & 0x12) == 0x12;
    p.done_before_init = (flags & 0x24) == 0x24;
    p.init_twice = (flags & 0x48) == 0x48;
    p.calls_after_done = (flags & 0x80) != 0;
    p.null_arguments = (flags & 0x06) == 0x06;

    size_t total = 0;
    while (in.remaining_bytes() != 0 && p.calls.size() < 64 && total < 200000) {
        const auto kind = in.ConsumeIntegral<uint8_t>();
        std::vector<uint8_t> bytes;
        switch (kind % 4) {
        case 0: break;  // an empty call
        case 1: bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 2048)); break;
        case 2: {
            const auto n = in.ConsumeIntegralInRange<uint32_t>(1, 40000);
            bytes = synthetic(n, in.ConsumeIntegral<uint32_t>());
            break;
        }
        default: {  // around a multiple of the unit
            const auto k = in.ConsumeIntegralInRange<uint32_t>(0, 3);
            const auto d = in.ConsumeIntegralInRange<int>(-3, 3);
            const int64_t n = std::max<int64_t>(0, int64_t{k} * unit + d);
            bytes = synthetic(static_cast<uint32_t>(n), in.ConsumeIntegral<uint32_t>());
            break;
        }
        }
        total += bytes.size();
        p.null_data.push_back(bytes.empty() && (kind & 4) != 0);
        p.calls.push_back(std::move(bytes));
    }
    return p;
}

// -------------------------------------------------------------- the host

struct unit {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    int64_t time = 0;
    bool faulted = false;  // a write of this unit was answered wrongly
    bool operator==(const unit &o) const {
        return bytes == o.bytes && size == o.size && time == o.time && faulted == o.faulted;
    }
};

struct heap_state {
    std::set<void *> live;
    int calls = 0;
    int fail_at = -1;
    int failed_call = -1;
} heap;

void *host_malloc(uint64_t size) {
    const int index = heap.calls++;
    if (index == heap.fail_at) {
        heap.failed_call = index;
        return nullptr;
    }
    CHECK(size <= (1u << 20));  // the module never needs more than an object or a frame
    void *p = std::malloc(static_cast<size_t>(size));  // exactly the size asked
    CHECK(p != nullptr);
    heap.live.insert(p);
    return p;
}

void host_free(void *p) {
    if (p == nullptr) return;
    CHECK(heap.live.erase(p) == 1);  // only our own blocks, each once
    std::free(p);
}

// Looked up and kept, never called.
void never_printf(const char *, ...) { check_failed("wrn/inf_printf called", __FILE__, __LINE__); }
void never_prg_printf(void *, const char *, ...) {
    check_failed("prg_printf called", __FILE__, __LINE__);
}

bool lookup_answers_reporter = false;
const plan *plan_now = nullptr;

uint32_t host_channel_mask() { return plan_now->mask; }

brevak_function host_lookup(const char *name) {
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<brevak_function>(host_malloc);
    if (n == "free") return reinterpret_cast<brevak_function>(host_free);
    if (n == "err_printf")
        return lookup_answers_reporter ? reinterpret_cast<brevak_function>(host_err_printf)
                                       : nullptr;
    if (n == "prg_printf") return reinterpret_cast<brevak_function>(never_prg_printf);
    if (n == "wrn_printf" || n == "inf_printf")
        return reinterpret_cast<brevak_function>(never_printf);
    if (n == "channel_mask") {
        CHECK(states_mask(plan_now->settings));  // only the forms that state one ask it
        return plan_now->host_mask ? reinterpret_cast<brevak_function>(host_channel_mask) : nullptr;
    }
    check_failed("unknown callback name", __FILE__, __LINE__);
}

struct recording_stream {
    out_stream s{};
    bool open = false;  // between brevakInit and the end of brevakDone
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> lent;  // exactly `size` bytes, or none
    uint32_t lent_size = 0;
    fault kind = fault::none;
    int fault_at = -1;
    int writes = 0;
    int get_buffers = 0;
    bool fault_fired = false;
    uint64_t bytes_taken = 0;  // bytes of successful, nonempty writes
    std::vector<uint8_t> unit_bytes;
    bool unit_faulted = false;
    std::vector<unit> units;
} *stream_now = nullptr;

uint8_t *host_get_buffer(out_stream *s, uint32_t size) {
    recording_stream &r = *stream_now;
    CHECK(s == &r.s && r.open);
    CHECK(size == r.size);
    const int index = r.get_buffers++;
    r.lent.reset();  // a forgotten buffer must not be touched again
    if (r.kind == fault::null_buffer && index == r.fault_at) {
        r.fault_fired = true;
        r.lent_size = 0;
        return nullptr;
    }
    r.lent.reset(new uint8_t[size]);
    r.lent_size = size;
    return r.lent.get();
}

int32_t host_write(out_stream *s, int32_t count) {
    recording_stream &r = *stream_now;
    CHECK(s == &r.s && r.open);
    CHECK(count >= 0);
    CHECK(count == 0 || r.lent != nullptr);
    CHECK(static_cast<uint32_t>(count) <= r.lent_size);
    const int index = r.writes++;
    int32_t answer = count;
    if ((r.kind == fault::short_write || r.kind == fault::long_write) && index == r.fault_at) {
        r.fault_fired = true;
        r.unit_faulted = true;
        answer = r.kind == fault::short_write ? count - 1 : count + 1;
    }
    if (count != 0) {
        r.unit_bytes.insert(r.unit_bytes.end(), r.lent.get(), r.lent.get() + count);
        if (answer == count) r.bytes_taken += static_cast<uint32_t>(count);
    }
    r.lent.reset();  // handed back: the writer never touches it again
    r.lent_size = 0;
    return answer;
}

uint32_t host_buffer_size(out_stream *s) {
    CHECK(s == &stream_now->s && stream_now->open);
    return stream_now->size;
}

void host_mark(out_stream *s, int32_t position, uint32_t code, void *info, uint8_t info_size) {
    recording_stream &r = *stream_now;
    CHECK(s == &r.s && r.open);
    CHECK(code == MARK_UNIT_END && info_size == 16 && info != nullptr);
    CHECK(position == 0);  // the unit was handed over before its mark
    const auto *u = static_cast<const unit_info *>(info);
    CHECK(u->reserved[0] == 0 && u->reserved[1] == 0 && u->reserved[2] == 0 &&
          u->reserved[3] == 0);
    unit got;
    got.bytes = std::move(r.unit_bytes);
    got.size = u->size;
    got.time = u->time;
    got.faulted = r.unit_faulted;
    r.units.push_back(std::move(got));
    r.unit_bytes.clear();
    r.unit_faulted = false;
}

// ------------------------------------------------------------- the model

void store32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
void store16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// One frame of the host's bytes as it leaves. 16 bits: every pair
// exchanged. BDAV: each 3-byte sample reversed (20 bits: the low nibble
// cleared). DVD: per two sample times, the high 16 bits of every sample,
// then its low byte, or for 20 bits the low nibbles, two to a byte.
std::vector<uint8_t> pack(const brevak_settings &s, std::vector<uint8_t> in) {
    if (s.quantization == 0) {
        for (size_t i = 0; i + 1 < in.size(); i += 2) std::swap(in[i], in[i + 1]);
        return in;
    }
    std::vector<uint8_t> out;
    const size_t samples = in.size() / 3;
    if (s.output_type == OUTPUT_BDAV) {
        for (size_t i = 0; i < samples; ++i) {
            out.push_back(in[3 * i + 2]);
            out.push_back(in[3 * i + 1]);
            out.push_back(static_cast<uint8_t>(in[3 * i] & (s.quantization == 1 ? 0xF0 : 0xFF)));
        }
        return out;
    }
    // Groups of four consecutive values of the stream; pairs for mono.
    const size_t group = channels_of(s.channel_mode) == 1 ? 2 : 4;
    for (size_t g = 0; g < samples; g += group) {
        for (size_t i = g; i < g + group; ++i) {
            out.push_back(in[3 * i + 2]);
            out.push_back(in[3 * i + 1]);
        }
        for (size_t i = g; i < g + group; i += s.quantization == 1 ? 2 : 1) {
            if (s.quantization == 2)
                out.push_back(in[3 * i]);
            else
                out.push_back(static_cast<uint8_t>((in[3 * i] & 0xF0) | in[3 * i + 3] >> 4));
        }
    }
    return out;
}

// The WAV forms' headers, written from their description: plain (44
// bytes), extensible (104: RIFF or RF64, JUNK or ds64, a 40-byte `fmt `) and
// Wave64 (128: GUID-named chunks, 64-bit sizes).
unit wav_header_model(const plan &p) {
    const brevak_settings &s = p.settings;
    const uint32_t ch = channels_of(s.channel_mode), block = sample_bytes_of(s);
    const uint32_t container = s.quantization == 0 ? 16 : 24;
    const bool unknown = s.sample_count == 0xFFFFFFFFu;
    const uint64_t data = uint64_t{s.sample_count} * block;
    unit h;
    h.time = 0;
    auto fmt = [&](size_t at, bool extensible) {
        store16(h.bytes, at, extensible ? 0xFFFE : 1);
        store16(h.bytes, at + 2, ch);
        store32(h.bytes, at + 4, p.rate);
        store32(h.bytes, at + 8, p.rate * block);
        store16(h.bytes, at + 12, block);
        store16(h.bytes, at + 14, container);
        if (!extensible) return;
        store16(h.bytes, at + 16, 22);
        store16(h.bytes, at + 18, s.quantization == 1 ? 20 : container);
        store32(h.bytes, at + 20, plan_mask(p));
        static constexpr uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        std::memcpy(h.bytes.data() + at + 24, guid, 16);
    };
    if (s.output_type == OUTPUT_WAV) {
        const bool fits = data + 36 <= 0xFFFFFFFFu;
        h.bytes.assign(44, 0);
        std::memcpy(h.bytes.data(), "RIFF", 4);
        store32(h.bytes, 4, fits ? static_cast<uint32_t>(data + 36) : 0xFFFFFFFFu);
        std::memcpy(h.bytes.data() + 8, "WAVEfmt ", 8);
        store32(h.bytes, 16, 16);
        fmt(20, false);
        std::memcpy(h.bytes.data() + 36, "data", 4);
        store32(h.bytes, 40, fits ? static_cast<uint32_t>(data) : 0xFFFFFFFFu);
    } else if (s.output_type == 3) {
        const bool rf64 = !unknown && data + 96 > 0xFFFFFFFFu;
        h.bytes.assign(104, 0);
        std::memcpy(h.bytes.data(), rf64 ? "RF64" : "RIFF", 4);
        store32(h.bytes, 4, unknown || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data + 96));
        std::memcpy(h.bytes.data() + 8, rf64 ? "WAVEds64" : "WAVEJUNK", 8);
        store32(h.bytes, 16, 28);
        if (rf64) {
            store32(h.bytes, 20, static_cast<uint32_t>(data + 96));
            store32(h.bytes, 24, static_cast<uint32_t>((data + 96) >> 32));
            store32(h.bytes, 28, static_cast<uint32_t>(data));
            store32(h.bytes, 32, static_cast<uint32_t>(data >> 32));
            store32(h.bytes, 36, s.sample_count);
        }
        std::memcpy(h.bytes.data() + 48, "fmt ", 4);
        store32(h.bytes, 52, 40);
        fmt(56, true);
        std::memcpy(h.bytes.data() + 96, "data", 4);
        store32(h.bytes, 100, unknown || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data));
    } else {
        static constexpr uint8_t riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                             0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
        static constexpr uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
        const uint64_t riff_size = unknown ? ~uint64_t{0} : 128 + data;
        const uint64_t data_size = unknown ? 0x7FFFFFFFFFFFFFFFull : 24 + data;
        h.bytes.assign(128, 0);
        std::memcpy(h.bytes.data(), riff, 16);
        store32(h.bytes, 16, static_cast<uint32_t>(riff_size));
        store32(h.bytes, 20, static_cast<uint32_t>(riff_size >> 32));
        for (const auto &[at, id] : {std::pair<size_t, const char *>{24, "wave"}, {40, "fmt "}, {104, "data"}}) {
            std::memcpy(h.bytes.data() + at, id, 4);
            std::memcpy(h.bytes.data() + at + 4, tail, 12);
        }
        store32(h.bytes, 56, 64);
        fmt(64, true);
        store32(h.bytes, 120, static_cast<uint32_t>(data_size));
        store32(h.bytes, 124, static_cast<uint32_t>(data_size >> 32));
    }
    h.size = static_cast<uint32_t>(h.bytes.size());
    return h;
}

std::vector<unit> model_output(const plan &p) {
    const brevak_settings &s = p.settings;
    std::vector<unit> out;
    if (wav_form(s)) {
        unit header = wav_header_model(p);
        bool header_sent = false;
        uint64_t stream_at = 0;  // bytes of the stream so far
        for (const auto &call : p.calls) {
            if (!header_sent && !call.empty()) {
                out.push_back(header);
                header_sent = true;
            }
            size_t at = 0;
            do {
                const size_t piece = std::min<size_t>(call.size() - at, 1024);
                unit u;
                u.bytes.assign(call.begin() + static_cast<std::ptrdiff_t>(at),
                               call.begin() + static_cast<std::ptrdiff_t>(at + piece));
                // 20 bits in 24-bit containers: every sample's low nibble is 0.
                if (s.quantization == 1)
                    for (size_t i = 0; i < piece; ++i, ++stream_at)
                        if (stream_at % 3 == 0) u.bytes[i] &= 0xF0;
                u.size = static_cast<uint32_t>(call.size() - at);
                out.push_back(std::move(u));
                at += piece;
            } while (at != call.size());
        }
        return out;
    }

    std::vector<uint8_t> all;
    for (const auto &call : p.calls) all.insert(all.end(), call.begin(), call.end());
    if (all.empty()) return out;
    unit header;
    const uint32_t cm = s.channel_mode;
    header.bytes = {0x43,
                    static_cast<uint8_t>(0x50 | (cm == 9 ? 2 : 0) | (s.emphasis != 0 ? 1 : 0)),
                    static_cast<uint8_t>((s.mute & 1) << 7 | (s.quantization & 3) << 5 |
                                         (cm & 7) << 2 | (p.rate != 48000 ? 1 : 0)),
                    static_cast<uint8_t>(s.dynamic_range & 0xFF)};
    header.size = 4;
    header.time = -1;
    out.push_back(header);
    const geometry g = model_geometry(s, p.rate);
    const size_t whole = all.size() / g.frame_bytes;
    if (all.size() % g.frame_bytes != 0 && !p.abandon)
        all.resize((whole + 1) * g.frame_bytes, 0);  // zero padding
    const size_t frames = all.size() / g.frame_bytes;  // an abandoned rest sends nothing
    for (size_t k = 0; k < frames; ++k) {
        unit f;
        f.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(k * g.frame_bytes),
                       all.begin() + static_cast<std::ptrdiff_t>((k + 1) * g.frame_bytes));
        f.bytes = pack(s, f.bytes);
        f.size = g.unit_bytes;
        f.time = static_cast<int64_t>(k) * g.frame_ticks;
        out.push_back(std::move(f));
    }
    return out;
}

// ----------------------------------------------------------- the session

struct session_result {
    std::vector<unit> units;
    bool reached_stream = false;
};

// What a call reported: the host's reporter, or the last-error text.
std::vector<std::string> reports_since(size_t host_before) {
    std::vector<std::string> out(host_reports.begin() + static_cast<std::ptrdiff_t>(host_before),
                                 host_reports.end());
    const std::string last = brevakGetLastErrString();
    CHECK(last.size() < 256);
    if (!last.empty()) out.push_back(last);
    return out;
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int32_t put(audio_object *object, const std::vector<uint8_t> &bytes, bool null_data) {
    // An exactly sized copy, so any read past the call's bytes is caught,
    // and a second copy to prove the module never writes to it.
    std::unique_ptr<uint8_t[]> block(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    const void *data = block.get();
    static const uint8_t nothing = 0;
    if (bytes.empty() && !null_data) data = &nothing;
    const int32_t r = brevakPutBytes(object, data, static_cast<uint32_t>(bytes.size()));
    CHECK(bytes.empty() || std::memcmp(block.get(), bytes.data(), bytes.size()) == 0);
    return r;
}

// Runs one session; `faults` says whether the plan's fault is injected.
session_result run_session(const plan &p, bool faults) {
    const std::vector<std::vector<uint8_t>> &calls = p.calls;
    session_result result;
    heap = heap_state{};
    if (faults && p.kind == fault::null_malloc) heap.fail_at = p.fault_at;
    host_reports.clear();
    lookup_answers_reporter = p.host_reporter;
    plan_now = &p;

    audio_object *object = brevakNew(host_lookup, &p.settings, nullptr, nullptr, p.rate);
    if (!settings_valid(p.settings, p.rate)) {
        CHECK(object == nullptr);
        CHECK(heap.calls == 0);
        CHECK(starts_with(brevakGetLastErrString(), "P0"));
        return result;
    }
    if (heap.failed_call == 0) {
        CHECK(object == nullptr);
        CHECK(std::string(brevakGetLastErrString()) ==
              "P000:Unable to allocate memory for audio object");
        CHECK(heap.live.empty() && host_reports.empty());
        return result;
    }
    CHECK(object != nullptr);

    // Out of order: refused, with a message, and without effect.
    if (p.put_before_init) {
        const size_t h = host_reports.size();
        CHECK(put(object, calls.empty() ? std::vector<uint8_t>(7, 1) : calls[0], false) == 2);
        CHECK(reports_since(h).size() == 1);
    }
    if (p.done_before_init) {
        const size_t h = host_reports.size();
        CHECK(brevakDone(object, 0) == 2);
        CHECK(reports_since(h).size() == 1);
    }
    if (p.null_arguments) {  // refused without effect on the object
        static const uint8_t byte = 0;
        CHECK(brevakInit(object, nullptr) == 2);
        CHECK(brevakInit(nullptr, nullptr) == 2);
        CHECK(brevakPutBytes(nullptr, &byte, 1) == 2);
        CHECK(brevakDone(nullptr, 0) == 2);
        brevakFree(nullptr);
    }
    CHECK(heap.calls == 1);

    recording_stream stream;
    stream.s.get_buffer = host_get_buffer;
    stream.s.write = host_write;
    stream.s.buffer_size = host_buffer_size;
    stream.s.mark = host_mark;
    stream.size = p.buffer_size;
    if (faults && p.kind != fault::null_malloc) {
        stream.kind = p.kind;
        stream.fault_at = p.fault_at;
    }
    stream.open = true;
    stream_now = &stream;

    // A mask that does not fit: brevakInit refuses, says so, and attaches nothing.
    if (states_mask(p.settings) && !mask_fits(plan_mask(p), channels_of(p.settings.channel_mode))) {
        const size_t h = host_reports.size();
        CHECK(brevakInit(object, &stream.s) == 0x100007);
        const auto said = reports_since(h);
        CHECK(said.size() == 1 && starts_with(said[0].c_str(), "P016:"));
        CHECK(heap.live.size() == 1u && stream.units.empty());
        brevakFree(object);
        CHECK(heap.live.empty());
        return result;
    }

    bool init_failed = false;
    for (int round = 0; round < (p.init_twice ? 2 : 1); ++round) {
        // A fresh attach forgets what went wrong before it.
        stream.fault_fired = false;
        const int failed_before = heap.failed_call;
        const size_t h = host_reports.size();
        const int32_t r = brevakInit(object, &stream.s);
        init_failed = heap.failed_call != failed_before;
        CHECK(r == (init_failed ? 2 : 0));
        const auto said = reports_since(h);
        if (init_failed)
            CHECK(said.size() == 1 &&
                  said[0] == "P001:Could not allocate memory for PCM audio sample buffer");
        else
            CHECK(said.empty());
        CHECK(heap.live.size() == (init_failed ? 1u : 2u));  // object and one sample buffer
    }
    CHECK(stream.units.empty() && stream.bytes_taken == 0);

    // The writer's error flag as the host sees it: a fault fired, or a unit
    // arrived other than the model has it (a unit too big for the buffers).
    const std::vector<unit> model = model_output(p);
    size_t matched = 0;
    bool mismatch = false;
    auto writer_failed = [&] {
        while (!mismatch && matched < stream.units.size()) {
            if (matched < model.size() && stream.units[matched] == model[matched])
                ++matched;
            else
                mismatch = true;
        }
        return stream.fault_fired || mismatch;
    };
    const bool wav = wav_form(p.settings);
    const uint32_t frame_bytes = model_geometry(p.settings, p.rate).frame_bytes;
    uint32_t pending = 0;  // LPCM bytes waiting for their frame

    bool refused = false;  // a call has returned 2
    std::vector<int32_t> results;
    for (size_t i = 0; i < calls.size(); ++i) {
        const bool failed_before = writer_failed();
        const auto n = static_cast<uint32_t>(calls[i].size());
        const size_t h = host_reports.size();
        const uint64_t taken = stream.bytes_taken;
        const int mallocs = heap.calls;
        const int32_t r = put(object, calls[i], i < p.null_data.size() && p.null_data[i]);
        CHECK(heap.calls == mallocs);  // no allocation per call
        const auto said = reports_since(h);
        CHECK(r == 0 || r == 2);
        if (r == 0) {
            CHECK(said.empty());
        } else {
            CHECK(said.size() == 1);
            if (init_failed)
                CHECK(starts_with(said[0], "P015:"));
            else
                CHECK(said[0] == p002 || said[0] == p003);
        }
        if (refused || init_failed) CHECK(stream.bytes_taken == taken);  // nothing usable
        const bool failed_after = writer_failed();
        if (init_failed) {
            CHECK(r == 2);
        } else if (wav) {
            // The flag is read once the call's units have gone out.
            CHECK(r == (failed_after ? 2 : 0));
            if (r == 2) CHECK(said[0] == p003);
        } else if (failed_before) {
            if (pending != 0) {
                CHECK(r == 2 && said[0] == p002);
            } else if (n >= frame_bytes) {
                CHECK(r == 2 && said[0] == p003);
            } else {
                CHECK(r == 0);
                pending = n;
            }
        } else if (r == 2) {  // failed within this call, before a whole frame
            CHECK(failed_after && said[0] == p003);
            pending = 0;
        } else {
            pending = static_cast<uint32_t>((uint64_t{pending} + n) % frame_bytes);
        }
        if (r == 2) refused = true;
        results.push_back(r);
    }

    const size_t h = host_reports.size();
    const int32_t done = brevakDone(object, p.abandon ? 1 : 0);
    const auto said = reports_since(h);
    CHECK(stream.unit_bytes.empty());  // no bytes handed over without their mark
    if (refused && !init_failed) CHECK(done == 2);
    CHECK(done == 0 || done == 2);
    if (done == 2) CHECK(said.size() == 1 && said[0] == p002);
    else CHECK(said.empty());
    if (init_failed) CHECK(stream.units.empty());
    CHECK(heap.live.size() == 1);  // the sample buffer went back with brevakDone
    stream.open = false;           // the writer has let go of the stream

    if (p.calls_after_done) {
        const int mallocs = heap.calls;
        CHECK(put(object, std::vector<uint8_t>(5, 9), false) == 2);
        CHECK(brevakDone(object, 0) == 2);
        CHECK(heap.calls == mallocs && heap.live.size() == 1);
    }
    brevakFree(object);
    CHECK(heap.live.empty());  // every block from "malloc" went back through "free"

    // Whether the output may have failed: a fault fired, or a unit that
    // the model sends does not fit the host's buffers.
    bool fits = true;
    for (const unit &u : model) fits = fits && u.bytes.size() <= p.buffer_size;
    const bool clean = !init_failed && !stream.fault_fired && fits;
    if (clean) {
        for (int32_t r : results) CHECK(r == 0);
        CHECK(done == 0);
        CHECK(stream.units.size() == model.size());
        for (size_t i = 0; i < model.size(); ++i) CHECK(stream.units[i] == model[i]);
    } else if (!init_failed) {
        CHECK(done == 2);
        // What arrived is the model's output up to the failure, then nothing.
        size_t k = 0;
        while (k < stream.units.size() && k < model.size() && stream.units[k] == model[k]) ++k;
        // A refused hand-over with bytes can only be the first unit to differ.
        for (size_t i = k; i < stream.units.size(); ++i)
            CHECK(stream.units[i].bytes.empty() || (i == k && stream.units[i].faulted));
    }
    result.units = std::move(stream.units);
    result.reached_stream = true;
    stream_now = nullptr;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const plan p = read_plan(in);
    const session_result split = run_session(p, true);

    // Split invariance: the same bytes in one call give the same output.
    if (split.reached_stream && !wav_form(p.settings)) {
        std::vector<uint8_t> all;
        for (const auto &call : p.calls) all.insert(all.end(), call.begin(), call.end());
        plan whole = p;
        whole.calls = {all};
        whole.null_data = {false};
        const session_result one = run_session(whole, false);
        const bool faulted = p.kind != fault::none;
        if (!faulted) CHECK(one.units == split.units);
    }
    return 0;
}
