// SPDX-License-Identifier: MIT
#include "input/audio_source.h"

#include <sndfile.h>

#include <cmath>
#include <memory>

#include "base/paths.h"
#include "input/readers/reader_table.h"
#include "input/readers/sndfile_reader.h"
#include "input/stages/channel_mapper.h"
#include "input/stages/conform.h"
#include "input/stages/float_chain.h"
#include "input/stages/normalizer.h"
#include "input/stages/quantizer_stage.h"
#include "input/stages/timing_stage.h"
#include "input/stages/trim_stage.h"

namespace brevak_tool {
namespace {

// What open_input decided about an input, before the stages are built.
struct input_plan {
    channel_plan channels;
    std::string layout_name;
    uint32_t mask = 0;        // of the channels handed over; 0: none to state
    std::vector<uint32_t> positions;
    bool default_layout = false;
    bool native = false;     // passed on as read: fits the target (see fits)
    std::optional<rate_step> step;  // the one resampling step (--resample, --speed)
    bool dither = true;
    double gain_db = 0;       // --gain, or the one --normalize measured for
    bool changes = false;     // a stage makes new samples (--remix, --normalize)
    std::optional<remix_matrix> remix;
    timing_plan timing;
    conform_facts conform;
};

// The frames of one output block.
size_t block_room(uint32_t channels, uint32_t bytes) { return std::max<size_t>(1, block_bytes / (channels * bytes)); }

// The reader's blocks as they are when nothing needs to change, else
// through the stages the plan asks for.
class pipeline_source final : public audio_source {
public:
    pipeline_source(std::unique_ptr<block_reader> reader, input_plan plan, const input_request &r)
        : reader_(std::move(reader)), layout_(std::move(plan.layout_name)), mask_(plan.mask),
          default_layout_(plan.default_layout), positions_(plan.positions),
          channels_(static_cast<uint32_t>(plan.channels.from.size())), bytes_(r.bits == 16 ? 2 : 3),
          name_(input_name(r.name)), conform_(std::move(plan.conform)) {
        if (plan.timing.trim)
            trim_ = std::make_unique<trim_stage>(*reader_, plan.timing.trim->first, plan.timing.trim->second, name_);
        feed_ = trim_ ? trim_.get() : reader_.get();
        const bool as_read = plan.native && !plan.step && plan.gain_db == 0 && !plan.changes;
        dithered_ = !as_read && plan.dither;
        if (as_read) {
            if (r.bits == 20 && !r.raw) valid_bits_ = feed_->facts.pcm_bits;
            if (!plan.channels.identity(feed_->facts.channels))
                last_ = std::make_unique<channel_mapper>(*feed_, std::move(plan.channels), bytes_);
        } else {
            floats_ = std::make_unique<float_chain>(*feed_, plan.remix, plan.step.has_value(),
                                                    block_room(channels_, bytes_));
            const auto gain = static_cast<float>(std::pow(10.0, plan.gain_db / 20));
            auto q = std::make_unique<quantizer_stage>(floats_->out(), floats_->channels(), std::move(plan.channels),
                                                       r.bits, plan.dither, gain);
            quantizer_ = q.get();
            last_ = std::move(q);
        }
        if (plan.timing.window) {
            window_ = *plan.timing.window;
            std::unique_ptr<byte_stage> in = last_ ? std::move(last_) : std::make_unique<reader_bytes>(*feed_);
            auto t = std::make_unique<timing_stage>(std::move(in), window_, size_t{channels_} * bytes_);
            timing_ = t.get();
            last_ = std::move(t);
        }
    }

    bool start_resampling(const rate_step &step, uint32_t bits, std::string &error) {
        if (!floats_->start(step, bits, error)) return false;
        rate_ = step.out_rate;
        return true;
    }

    uint32_t rate() const override { return rate_ != 0 ? rate_ : reader_->facts.rate; }
    uint32_t channels() const override { return channels_; }
    uint32_t bytes_per_sample() const override { return bytes_; }
    std::optional<uint64_t> frames() const override {
        const auto upstream = floats_ ? floats_->frames() : feed_->facts.frames;
        return timing_ ? window_.frames(upstream) : upstream;
    }
    uint64_t bytes_read() const override { return reader_->bytes_read(); }
    std::optional<uint64_t> bytes_total() const override { return reader_->facts.bytes_total; }
    std::string layout_name() const override { return layout_; }
    uint32_t channel_mask() const override { return mask_; }
    bool default_layout() const override { return default_layout_; }
    std::vector<uint32_t> positions() const override { return positions_; }
    uint64_t clipped() const override { return quantizer_ ? quantizer_->clipped() : 0; }
    uint64_t nonfinite() const override { return floats_ ? floats_->nonfinite() : 0; }
    bool dithered() const override { return dithered_; }
    input_facts input() const override {
        const stream_facts &f = reader_->facts;
        return {encoding_name(f), f.rate, f.channels, f.pcm_bits, f.frames, f.origin, reader_->damaged()};
    }
    conform_facts conform() const override {
        conform_facts c = conform_;
        c.padded = timing_ ? timing_->padded() : 0;
        return c;
    }

    long next(const uint8_t **data) override {
        const long n = last_ ? last_->next(data) : feed_->next(data);
        if (n < 0) error_ = last_ ? last_->error : feed_->error;
        if (n > 0 && valid_bits_ != 0 && !below_20_bits_clear(*data, static_cast<size_t>(n)))
            return -1;
        return n;
    }

private:
    // Valid bits are a promise: a sample that breaks it would lose its low
    // bits in the module, so it is refused rather than cut.
    bool below_20_bits_clear(const uint8_t *data, size_t bytes) {
        const size_t frame = size_t{3} * channels_;
        for (size_t i = 0; i < bytes; i += 3) {
            if ((data[i] & 0x0F) == 0) continue;
            error_ = name_ + ": sample frame " + std::to_string(frames_checked_ + i / frame) +
                     " holds more than its " + std::to_string(valid_bits_) + " valid bits, which 20-bit output" +
                     " would cut (--bits 24 keeps them, --convert rounds them off)";
            return false;
        }
        frames_checked_ += bytes / frame;
        return true;
    }

    std::unique_ptr<block_reader> reader_;
    std::unique_ptr<trim_stage> trim_;
    block_reader *feed_ = nullptr;  // the reader, or the part --trim takes of it
    std::unique_ptr<float_chain> floats_;
    std::unique_ptr<byte_stage> last_;  // null: the reader's blocks as they are
    quantizer_stage *quantizer_ = nullptr;
    timing_stage *timing_ = nullptr;
    timing_window window_;
    std::string layout_;
    uint32_t mask_;
    bool default_layout_;
    std::vector<uint32_t> positions_;
    uint32_t channels_, bytes_;
    uint32_t rate_ = 0;
    std::string name_;
    bool dithered_ = false;
    uint32_t valid_bits_ = 0;  // checked on the way at 20 bits; 0: not checked
    uint64_t frames_checked_ = 0;
    conform_facts conform_;
};

// Integer PCM in the target's container (2 bytes at 16 bits, 3 at 20 and
// 24) with no more significant bits than the target: 20 valid bits in 24
// are exact 24-bit values too. 8-bit PCM comes widened by libsndfile.
bool fits(const input_request &r, const stream_facts &f) {
    if (r.raw) return true;
    if (f.pcm_bits == 0 || f.pcm_bits > r.bits || f.sf_subtype == SF_FORMAT_PCM_S8 ||
        f.sf_subtype == SF_FORMAT_PCM_U8)
        return false;
    return f.kind == (r.bits == 16 ? sample_kind::s16 : sample_kind::s24);
}

// The input's encoding in messages: PCM by its valid bits where they are
// fewer than its container's.
std::string encoding_of(const stream_facts &f) {
    const uint32_t container = kind_bytes(f.kind) * 8;
    const bool pcm = f.sf_subtype == SF_FORMAT_PCM_16 || f.sf_subtype == SF_FORMAT_PCM_24 ||
                     f.sf_subtype == SF_FORMAT_PCM_32;
    if (pcm && f.pcm_bits != 0 && f.pcm_bits < container)
        return std::to_string(f.pcm_bits) + "-bit PCM audio in " + std::to_string(container) + "-bit containers";
    return encoding_name(f) + " audio";
}

// What would help an input that does not fit.
std::string depth_hint(const input_request &r, const stream_facts &f) {
    if (f.pcm_bits == 0 || f.pcm_bits == r.bits) return "--convert converts it";
    if (f.pcm_bits < r.bits) return "--convert widens it";
    std::string hint = "--convert reduces it with dither";
    if (f.kind == sample_kind::s24) hint += f.pcm_bits <= 20 ? ", --bits 20 keeps it" : ", --bits 24 keeps it";
    return hint;
}

// The depth: what fits the target passes, the rest needs --convert. The
// module drops the low 4 bits of 20-bit samples, so what is passed on at 20
// bits is checked on the way; with --convert it is converted instead, which
// leaves samples exact at 20 bits as they are and rounds the others.
bool check_depth(const input_request &r, const stream_facts &f, bool &native, std::string &error) {
    const bool fit = fits(r, f);
    native = fit && !(r.convert && r.bits == 20 && !r.raw);
    if (fit || r.convert) return true;
    error = input_name(r.name) + ": " + encoding_of(f) + "; " + std::to_string(r.bits) +
            "-bit PCM is required (" + depth_hint(r, f) + ")";
    return false;
}

// The mask of the channels a plan hands over: each position once, in mask
// order (what WAVE_FORMAT_EXTENSIBLE says of them); else none.
uint32_t mask_of(const channel_layout &layout, const channel_plan &plan) {
    uint32_t mask = 0, last = 0;
    for (const int from : plan.from) {
        if (from < 0 || static_cast<size_t>(from) >= layout.size()) return 0;
        const uint32_t p = layout[static_cast<size_t>(from)];
        if (p == UNKNOWN || p <= last || (p >> 18) != 0) return 0;
        mask |= p;
        last = p;
    }
    return mask;
}

// --remix: the preset's matrix for the layout the channels have (picked
// ones through the picks); the layout and count become the mix's.
bool plan_mix(const input_request &r, const std::vector<int> &picks, uint32_t channels, channel_layout &layout,
              uint32_t &count, input_plan &plan, std::string &error) {
    std::string why;
    const channel_layout from = layout.empty() ? default_layout(count) : layout;
    auto mix = plan_remix(r.conform.remix, from, why);
    if (!mix) {
        error = input_name(r.name) + ": " + why;
        return false;
    }
    plan.remix = picks.empty() ? mix->matrix : mix->matrix.through(picks, channels);
    plan.changes = true;
    plan.conform.remix = r.conform.remix;
    plan.conform.remix_from = describe_layout(from);
    plan.conform.remix_to = describe_layout(mix->to);
    layout = mix->to;
    count = static_cast<uint32_t>(layout.size());
    return true;
}

// The layout: stated, declared, or the default for the count (after
// --channels-from, then --remix); and the plan that puts it into the
// target's order.
bool plan_layout(const input_request &r, const stream_facts &f, const std::optional<channel_layout> &stated,
                 input_plan &plan, std::string &error) {
    const std::string name = input_name(r.name);
    std::string why;
    // Picked channels are numbered, not placed: the default layout of their
    // count unless --layout names theirs.
    const auto picks = channel_picks(r.conform.channels_from, f.channels, why);
    if (!picks) {
        error = name + ": " + why;
        return false;
    }
    uint32_t count = picks->empty() ? f.channels : static_cast<uint32_t>(picks->size());
    channel_layout layout = picks->empty() ? f.layout : channel_layout{};
    if (stated) {
        if (stated->size() != count) {
            error = name + ": --layout " + r.layout + " has " + std::to_string(stated->size()) +
                    " channels, the input " + std::to_string(count);
            return false;
        }
        layout = *stated;
    }
    if (!r.conform.remix.empty() && !plan_mix(r, *picks, f.channels, layout, count, plan, error)) return false;
    plan.layout_name = !layout.empty() ? describe_layout(layout)
                       : !default_layout(count).empty() ? describe_layout(default_layout(count))
                                                        : std::to_string(count) + " channels";
    const channel_layout &known = layout.empty() ? default_layout(count) : layout;
    plan.default_layout = known == default_layout(count);
    if (r.keep_channels) {
        for (uint32_t c = 0; c < count; ++c) plan.channels.from.push_back(static_cast<int>(c));
    } else {
        auto p = plan_channels(layout, count, r.bdav, why);
        if (!p) {
            error = name + ": " + why;
            return false;
        }
        plan.channels = std::move(*p);
    }
    plan.mask = mask_of(known, plan.channels);
    for (const int from : plan.channels.from)
        plan.positions.push_back(from < 0 || static_cast<size_t>(from) >= known.size()
                                     ? 0
                                     : known[static_cast<size_t>(from)]);
    if (!picks->empty() && !plan.remix) through_picks(plan.channels, *picks);
    return true;
}

// --speed with --resample, the times, and --normalize's targets.
bool plan_conform(const input_request &r, const stream_facts &f, input_plan &plan, std::string &error) {
    plan.step = rate_step_for(f.rate, r.resample_rate, r.conform.speed);
    plan.gain_db = r.gain_db;
    conform_facts &c = plan.conform;
    c.input_rate = f.rate;
    c.output_rate = plan.step ? plan.step->out_rate : f.rate;
    c.speed = r.conform.speed;
    c.channels_from = r.conform.channels_from;
    std::string why;
    if (!plan_timing(r, f.rate, f.frames, plan.step, plan.timing, c, why)) {
        error = input_name(r.name) + ": " + why;
        return false;
    }
    if (r.conform.normalize_lufs) {
        plan.changes = true;
        c.normalize.emplace();
        c.normalize->target_lufs = *r.conform.normalize_lufs;
        c.normalize->ceiling_dbtp = r.conform.true_peak_dbtp;
    }
    return true;
}

// --normalize's first pass, through the chain the plan will build.
bool normalize(const input_request &r, input_plan &plan, std::string &error) {
    measure_plan m;
    m.trim = plan.timing.trim;
    m.remix = plan.remix;
    m.step = plan.step;
    m.bits = r.bits;
    m.room = block_room(static_cast<uint32_t>(plan.channels.from.size()), r.bits == 16 ? 2 : 3);
    m.channels = plan.channels;
    m.positions = plan.positions;
    m.rate = plan.conform.output_rate;
    m.window = plan.timing.window.value_or(timing_window{});
    normalize_facts &n = *plan.conform.normalize;
    if (!measure_for_normalize(r, m, n, error)) return false;
    plan.gain_db = *n.gain_db;
    if (n.limited) plan.conform.notes.push_back(ceiling_note(n));
    return true;
}

}  // namespace

std::unique_ptr<audio_source> open_input(const input_request &r, std::string &error) {
    if (r.bits != 16 && r.bits != 20 && r.bits != 24) {
        error = "unsupported depth: " + std::to_string(r.bits) + " bits (16, 20 or 24)";
        return nullptr;
    }
    std::optional<channel_layout> stated;
    if (!r.layout.empty()) {
        stated = named_layout(r.layout);
        if (!stated) {
            error = "unknown layout " + r.layout;
            return nullptr;
        }
    }
    if (r.conform.normalize_lufs && !rereadable(r.name, error)) return nullptr;
    auto reader = open_reader(r, error);
    if (!reader) return nullptr;
    const stream_facts &f = reader->facts;
    input_plan plan;
    if (!check_depth(r, f, plan.native, error) || !plan_layout(r, f, stated, plan, error) ||
        !plan_conform(r, f, plan, error))
        return nullptr;
    // Integer input no deeper than the target converts exactly; anything
    // else is reduced, with dither unless asked otherwise.
    const bool exact = !plan.step && !plan.changes && f.exact_bits != 0 && f.exact_bits <= r.bits;
    // A gain changes every sample: the result is reduced as a conversion is.
    plan.dither = r.dither && (!exact || r.gain_db != 0);
    // check reads no further than the first block: nothing is measured.
    if (r.conform.normalize_lufs && !r.first_block_only && !normalize(r, plan, error)) return nullptr;
    const std::optional<rate_step> step = plan.step;
    auto source = std::make_unique<pipeline_source>(std::move(reader), std::move(plan), r);
    if (step && !source->start_resampling(*step, r.bits, error)) {
        error = input_name(r.name) + ": " + error;
        return nullptr;
    }
    return source;
}

}  // namespace brevak_tool
