// SPDX-License-Identifier: MIT
#include "input/audio_source.h"

#include <sndfile.h>

#include <cmath>
#include <memory>

#include "base/paths.h"
#include "input/readers/reader_table.h"
#include "input/readers/sndfile_reader.h"
#include "input/stages/channel_mapper.h"
#include "input/stages/decoder.h"
#include "input/stages/quantizer_stage.h"
#include "input/stages/resampler.h"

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
    bool resampling = false;
    bool dither = true;
};

// The reader's blocks as they are when nothing needs to change, else
// through the stages the plan asks for.
class pipeline_source final : public audio_source {
public:
    pipeline_source(std::unique_ptr<block_reader> reader, input_plan plan, const input_request &r)
        : reader_(std::move(reader)), layout_(std::move(plan.layout_name)), mask_(plan.mask),
          default_layout_(plan.default_layout), positions_(plan.positions),
          channels_(static_cast<uint32_t>(plan.channels.from.size())), bytes_(r.bits == 16 ? 2 : 3),
          name_(input_name(r.name)) {
        const uint32_t in_channels = reader_->facts.channels;
        dithered_ = !(plan.native && !plan.resampling && r.gain_db == 0) && plan.dither;
        if (plan.native && !plan.resampling && r.gain_db == 0) {
            if (r.bits == 20 && !r.raw) valid_bits_ = reader_->facts.pcm_bits;
            if (!plan.channels.identity(in_channels))
                last_ = std::make_unique<channel_mapper>(*reader_, std::move(plan.channels), bytes_);
            return;
        }
        decoder_ = std::make_unique<decoder>(*reader_);
        float_stage *floats = decoder_.get();
        if (plan.resampling) {
            const size_t room = std::max<size_t>(1, block_bytes / (channels_ * bytes_));
            resampler_ = std::make_unique<resampler>(*decoder_, in_channels, room);
            floats = resampler_.get();
        }
        const auto gain = static_cast<float>(std::pow(10.0, r.gain_db / 20));
        auto q = std::make_unique<quantizer_stage>(*floats, in_channels, std::move(plan.channels), r.bits,
                                                   plan.dither, gain);
        quantizer_ = q.get();
        last_ = std::move(q);
    }

    bool start_resampling(uint32_t to, uint32_t bits, std::string &error) {
        const stream_facts &f = reader_->facts;
        if (!resampler_->start(f.rate, to, bits, f.frames, error)) return false;
        rate_ = to;
        return true;
    }

    uint32_t rate() const override { return resampler_ ? rate_ : reader_->facts.rate; }
    uint32_t channels() const override { return channels_; }
    uint32_t bytes_per_sample() const override { return bytes_; }
    std::optional<uint64_t> frames() const override {
        return resampler_ ? resampler_->frames() : reader_->facts.frames;
    }
    uint64_t bytes_read() const override { return reader_->bytes_read(); }
    std::optional<uint64_t> bytes_total() const override { return reader_->facts.bytes_total; }
    std::string layout_name() const override { return layout_; }
    uint32_t channel_mask() const override { return mask_; }
    bool default_layout() const override { return default_layout_; }
    std::vector<uint32_t> positions() const override { return positions_; }
    uint64_t clipped() const override { return quantizer_ ? quantizer_->clipped() : 0; }
    uint64_t nonfinite() const override { return decoder_ ? decoder_->nonfinite() : 0; }
    bool dithered() const override { return dithered_; }
    input_facts input() const override {
        const stream_facts &f = reader_->facts;
        return {sf_encoding_name(f.sf_subtype), f.rate, f.channels, f.pcm_bits, f.frames};
    }

    long next(const uint8_t **data) override {
        const long n = last_ ? last_->next(data) : reader_->next(data);
        if (n < 0) error_ = last_ ? last_->error : reader_->error;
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
    std::unique_ptr<decoder> decoder_;
    std::unique_ptr<resampler> resampler_;
    std::unique_ptr<byte_stage> last_;  // null: the reader's blocks as they are
    quantizer_stage *quantizer_ = nullptr;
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
    return sf_encoding_name(f.sf_subtype) + " audio";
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

// The layout: stated, declared, or the default for the count; and the
// plan that puts it into the target's order.
bool plan_layout(const input_request &r, const stream_facts &f, const std::optional<channel_layout> &stated,
                 input_plan &plan, std::string &error) {
    const std::string name = input_name(r.name);
    channel_layout layout = f.layout;
    if (stated) {
        if (stated->size() != f.channels) {
            error = name + ": --layout " + r.layout + " has " + std::to_string(stated->size()) +
                    " channels, the input " + std::to_string(f.channels);
            return false;
        }
        layout = *stated;
    }
    plan.layout_name = !layout.empty() ? describe_layout(layout)
                       : !default_layout(f.channels).empty() ? describe_layout(default_layout(f.channels))
                                                             : std::to_string(f.channels) + " channels";
    const channel_layout &known = layout.empty() ? default_layout(f.channels) : layout;
    plan.default_layout = known == default_layout(f.channels);
    if (r.keep_channels) {
        for (uint32_t c = 0; c < f.channels; ++c) plan.channels.from.push_back(static_cast<int>(c));
    } else {
        std::string why;
        auto p = plan_channels(layout, f.channels, r.bdav, why);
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
    auto reader = open_reader(r, error);
    if (!reader) return nullptr;
    const stream_facts &f = reader->facts;
    input_plan plan;
    if (!check_depth(r, f, plan.native, error) || !plan_layout(r, f, stated, plan, error)) return nullptr;
    // Integer input no deeper than the target converts exactly; anything
    // else is reduced, with dither unless asked otherwise.
    plan.resampling = r.resample_rate && *r.resample_rate != f.rate;
    const bool exact = !plan.resampling && f.exact_bits != 0 && f.exact_bits <= r.bits;
    // A gain changes every sample: the result is reduced as a conversion is.
    plan.dither = r.dither && (!exact || r.gain_db != 0);
    const bool resampling = plan.resampling;
    auto source = std::make_unique<pipeline_source>(std::move(reader), std::move(plan), r);
    if (resampling && !source->start_resampling(*r.resample_rate, r.bits, error)) {
        error = input_name(r.name) + ": " + error;
        return nullptr;
    }
    return source;
}

}  // namespace brevak_tool
