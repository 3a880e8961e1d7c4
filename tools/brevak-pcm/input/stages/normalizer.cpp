// SPDX-License-Identifier: MIT
#include "input/stages/normalizer.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/level_meter.h"
#include "base/paths.h"
#include "input/readers/reader_table.h"
#include "input/stages/trim_stage.h"

namespace brevak_tool {
namespace {

// The output's channels, picked from the chain's, into libebur128.
class probe {
public:
    probe(const measure_plan &m, uint32_t in_channels)
        : from_(m.channels.from), in_ch_(in_channels),
          state_(ebur128_init(static_cast<unsigned>(from_.size()), m.rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {
        for (size_t c = 0; state_ != nullptr && c < from_.size(); ++c)
            ebur128_set_channel(state_, static_cast<unsigned>(c), loudness_role(m.positions[c]));
    }
    ~probe() {
        if (state_ != nullptr) ebur128_destroy(&state_);
    }
    probe(const probe &) = delete;
    probe &operator=(const probe &) = delete;
    bool ok() const { return state_ != nullptr; }

    void add(const float *in, size_t frames) {
        const size_t out_ch = from_.size();
        buf_.resize(frames * out_ch);
        for (size_t f = 0; f < frames; ++f, in += in_ch_)
            for (size_t c = 0; c < out_ch; ++c) buf_[f * out_ch + c] = from_[c] < 0 ? 0.0f : in[from_[c]];
        if (frames != 0) ebur128_add_frames_float(state_, buf_.data(), frames);
    }

    void silence(uint64_t frames) {
        constexpr size_t step = 65536;
        zeros_.assign(step * from_.size(), 0.0f);
        for (; frames > 0; frames -= std::min<uint64_t>(frames, step))
            ebur128_add_frames_float(state_, zeros_.data(), static_cast<size_t>(std::min<uint64_t>(frames, step)));
    }

    double integrated() const {
        double v = -HUGE_VAL;
        ebur128_loudness_global(state_, &v);
        return v;
    }

    double true_peak() const {
        double peak = 0;
        for (size_t c = 0; c < from_.size(); ++c) {
            double tp = 0;
            if (ebur128_true_peak(state_, static_cast<unsigned>(c), &tp) == EBUR128_SUCCESS) peak = std::max(peak, tp);
        }
        return peak;
    }

private:
    std::vector<int> from_;
    size_t in_ch_;
    ebur128_state *state_;
    std::vector<float> buf_, zeros_;
};

// The chain's frames through the output's window, as the timing stage
// places them.
bool feed(float_stage &chain, uint32_t channels, const timing_window &w, probe &p, std::string &error) {
    const uint64_t length = w.length.value_or(UINT64_MAX);
    uint64_t out = std::min(w.lead, length), skipped = 0;
    p.silence(out);
    while (out < length) {
        const float *in = nullptr;
        const long n = chain.next(&in);
        if (n < 0) {
            error = chain.error;
            return false;
        }
        if (n == 0) break;
        const auto frames = static_cast<uint64_t>(n);
        const uint64_t drop = std::min(frames, w.skip - skipped);
        skipped += drop;
        const uint64_t take = std::min(frames - drop, length - out);
        p.add(in + drop * channels, static_cast<size_t>(take));
        out += take;
    }
    if (w.length) p.silence(length - out);
    return true;
}

void set_gain(normalize_facts &facts, double lufs, double peak) {
    facts.measured_lufs = lufs;
    const double peak_db = 20 * std::log10(peak);
    facts.measured_true_peak_dbtp = peak_db;
    double gain = facts.target_lufs - lufs;
    facts.limited = peak_db + gain > facts.ceiling_dbtp;
    if (facts.limited) gain = facts.ceiling_dbtp - peak_db;
    facts.gain_db = gain;
}

}  // namespace

bool measure_for_normalize(const input_request &r, const measure_plan &m, normalize_facts &facts,
                           std::string &error) {
    const std::string name = input_name(r.name);
    // The real pass says how the input was read; this one says nothing.
    input_request again = r;
    again.quiet = true;
    auto reader = open_reader(again, error);
    if (!reader) return false;
    block_reader *in = reader.get();
    std::unique_ptr<trim_stage> trim;
    if (m.trim) {
        trim = std::make_unique<trim_stage>(*reader, m.trim->first, m.trim->second, name);
        in = trim.get();
    }
    float_chain chain(*in, m.remix, m.step.has_value(), m.room);
    if (m.step && !chain.start(*m.step, m.bits, error)) {
        error = name + ": " + error;
        return false;
    }
    probe p(m, chain.channels());
    if (!p.ok()) {
        error = name + ": cannot measure its loudness (libebur128 refused " + std::to_string(m.rate) + " Hz)";
        return false;
    }
    if (!feed(chain.out(), chain.channels(), m.window, p, error)) return false;
    const double lufs = p.integrated(), peak = p.true_peak();
    if (!std::isfinite(lufs) || peak <= 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f LUFS", facts.target_lufs);
        error = name + ": nothing to bring to " + text + ": the audio is silent, or too short (400 ms at least) "
                "for an integrated loudness";
        return false;
    }
    set_gain(facts, lufs, peak);
    return true;
}

std::string ceiling_note(const normalize_facts &f) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "--normalize: the true peak (%.2f dBTP before the gain) keeps the gain at %+.2f dB, under the "
                  "%.1f dBTP ceiling: the loudness is %.1f LUFS, not %.1f (no limiter is applied)",
                  *f.measured_true_peak_dbtp, *f.gain_db, f.ceiling_dbtp, *f.measured_lufs + *f.gain_db,
                  f.target_lufs);
    return text;
}

}  // namespace brevak_tool
