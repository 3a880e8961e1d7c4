// SPDX-License-Identifier: MIT
#include "input/audio_source.h"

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
    bool native = false;     // already at the target's encoding and depth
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
          channels_(static_cast<uint32_t>(plan.channels.from.size())), bytes_(r.bits == 16 ? 2 : 3) {
        const uint32_t in_channels = reader_->facts.channels;
        dithered_ = !(plan.native && !plan.resampling && r.gain_db == 0) && plan.dither;
        if (plan.native && !plan.resampling && r.gain_db == 0) {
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
        return n;
    }

private:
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
    bool dithered_ = false;
};

// The depth: what matches the target passes, the rest needs --convert.
bool check_depth(const input_request &r, const stream_facts &f, bool &native, std::string &error) {
    native = r.raw || (r.bits == 16 && f.kind == sample_kind::s16 && f.pcm_bits == 16) ||
             (r.bits == 24 && f.kind == sample_kind::s24 && f.pcm_bits == 24);
    if (native || r.convert) return true;
    std::string hint;
    if (f.pcm_bits == 0)
        hint = "--convert converts it";
    else if (f.pcm_bits > r.bits)
        hint = std::string("--convert reduces it with dither") + (f.pcm_bits == 24 ? ", --bits 24 keeps it" : "");
    else
        hint = "--convert widens it";
    error = input_name(r.name) + ": " + sf_encoding_name(f.sf_subtype) + " audio; " + std::to_string(r.bits) +
            "-bit PCM is required (" + hint + ")";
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
