// SPDX-License-Identifier: MIT
#include "input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "block_reader.h"
#include "channel_map.h"
#include "dither.h"
#include "sndfile_reader.h"
#include "wav_reader.h"

namespace brevak_tool {
namespace {

std::string mid_sample(const std::string &name, uint64_t bytes, uint32_t frame) {
    return input_name(name) + ": ends mid-sample: " + std::to_string(bytes) +
           " bytes of audio is not a whole number of " + std::to_string(frame) +
           "-byte sample frames";
}

std::string ends_early(const std::string &name, uint64_t announced, uint64_t held) {
    return input_name(name) + ": ends early: its header announces " + std::to_string(announced) +
           " bytes of audio, the input holds " + std::to_string(held);
}

// WAV data or raw PCM, read with read(2) into one buffer that is handed out
// as it is. A length that is known is checked at the end, so a pipe that
// stops short fails exactly as a file that does.
class byte_reader final : public block_reader {
public:
    byte_reader(std::unique_ptr<fd_input> in, std::string name, std::optional<uint64_t> limit)
        : in_(std::move(in)), name_(std::move(name)), limit_(limit) {}

    void start() {
        const uint32_t frame = facts.frame_bytes();
        buf_.resize(std::max<size_t>(frame, block_bytes / frame * frame));
    }

    long next(const uint8_t **data) override {
        size_t want = buf_.size();
        if (limit_) want = static_cast<size_t>(std::min<uint64_t>(want, *limit_ - got_));
        if (want == 0) return 0;
        errno = 0;
        const long n = in_->read(buf_.data(), want);
        if (n < 0) {
            error = input_name(name_) + ": read error: " + std::strerror(errno);
            return -1;
        }
        got_ += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < want) {
            if (limit_) {
                error = ends_early(name_, *limit_, got_);
                return -1;
            }
            if (got_ % facts.frame_bytes() != 0) {
                error = mid_sample(name_, got_, facts.frame_bytes());
                return -1;
            }
        }
        *data = buf_.data();
        return n;
    }

    uint64_t bytes_read() const override { return got_; }

private:
    std::unique_ptr<fd_input> in_;
    std::string name_;
    std::optional<uint64_t> limit_;
    uint64_t got_ = 0;
    std::vector<uint8_t> buf_;
};

// ------------------------------------------------------------ conversion

inline float sample_at(const uint8_t *p, sample_kind k) {
    switch (k) {
    case sample_kind::s16: return static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) * (1.0f / 32768);
    case sample_kind::s24: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                               static_cast<uint32_t>(p[1]) << 16 |
                                               static_cast<uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608);
    }
    case sample_kind::s32: {
        const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
    }
    case sample_kind::f32: {
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return std::bit_cast<float>(u);
    }
    case sample_kind::f64: {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
        return static_cast<float>(std::bit_cast<double>(u));
    }
    }
    return 0;
}

// The source handed to the front: the reader's blocks as they are when
// nothing needs to change, else mapped, converted, resampled and reduced.
class pipeline_source final : public audio_source {
public:
    pipeline_source(std::unique_ptr<block_reader> reader, channel_plan plan, std::string layout,
                    uint32_t bits, uint32_t out_bps, bool dither)
        : reader_(std::move(reader)), plan_(std::move(plan)), layout_(std::move(layout)),
          bits_(bits), bps_(out_bps), quant_(bits, dither) {}
    ~pipeline_source() override {
        if (soxr_ != nullptr) soxr_delete(soxr_);
    }

    bool set_resampling(uint32_t rate, std::string &error) {
        const auto &f = reader_->facts;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(bits_ > 16 ? SOXR_VHQ : SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t e = nullptr;
        soxr_ = soxr_create(f.rate, rate, f.channels, &e, &io, &quality, &runtime);
        if (soxr_ == nullptr || e != nullptr) {
            error = std::string("cannot set up resampling: ") + (e != nullptr ? e : "unknown error");
            return false;
        }
        rate_ = rate;
        if (f.frames) target_ = (*f.frames * rate + f.rate / 2) / f.rate;
        return true;
    }

    void set_passthrough(bool pass) { pass_ = pass; }

    uint32_t rate() const override { return soxr_ != nullptr ? rate_ : reader_->facts.rate; }
    uint32_t channels() const override { return static_cast<uint32_t>(plan_.from.size()); }
    uint32_t bytes_per_sample() const override { return bps_; }
    std::optional<uint64_t> frames() const override {
        return soxr_ != nullptr ? target_ : reader_->facts.frames;
    }
    uint64_t bytes_read() const override { return reader_->bytes_read(); }
    std::optional<uint64_t> bytes_total() const override { return reader_->facts.bytes_total; }
    std::string layout_name() const override { return layout_; }
    uint64_t clipped() const override { return quant_.clipped(); }

    long next(const uint8_t **data) override {
        if (soxr_ != nullptr) return next_resampled(data);
        const uint8_t *in = nullptr;
        const long n = reader_->next(&in);
        if (n <= 0) {
            if (n < 0) error_ = reader_->error;
            return n;
        }
        const size_t frames = static_cast<size_t>(n) / reader_->facts.frame_bytes();
        if (pass_) {
            if (plan_.identity(reader_->facts.channels)) {
                *data = in;
                return n;
            }
            shuffle(in, frames);
        } else {
            decode(in, frames);
            reduce(floats_.data(), frames, reader_->facts.channels);
        }
        *data = out_.data();
        return static_cast<long>(frames * channels() * bps_);
    }

private:
    // Same encoding, other order: move whole samples.
    void shuffle(const uint8_t *in, size_t frames) {
        const size_t in_frame = reader_->facts.frame_bytes(), out_ch = plan_.from.size();
        out_.resize(frames * out_ch * bps_);
        uint8_t *o = out_.data();
        for (size_t f = 0; f < frames; ++f, in += in_frame)
            for (size_t c = 0; c < out_ch; ++c, o += bps_) {
                if (plan_.from[c] < 0)
                    std::memset(o, 0, bps_);
                else
                    std::memcpy(o, in + static_cast<size_t>(plan_.from[c]) * bps_, bps_);
            }
    }

    void decode(const uint8_t *in, size_t frames) {
        const size_t n = frames * reader_->facts.channels;
        floats_.resize(n);
        switch (reader_->facts.k) {
        case sample_kind::s16: return decode_as<sample_kind::s16>(in, n);
        case sample_kind::s24: return decode_as<sample_kind::s24>(in, n);
        case sample_kind::s32: return decode_as<sample_kind::s32>(in, n);
        case sample_kind::f32: return decode_as<sample_kind::f32>(in, n);
        case sample_kind::f64: return decode_as<sample_kind::f64>(in, n);
        }
    }

    template <sample_kind k> void decode_as(const uint8_t *in, size_t n) {
        float *out = floats_.data();
        for (size_t i = 0; i < n; ++i, in += kind_bytes(k)) out[i] = sample_at(in, k);
    }

    // Float frames in the input's order to target samples in the target's order.
    void reduce(const float *in, size_t frames, size_t in_ch) {
        const size_t out_ch = plan_.from.size();
        out_.resize(frames * out_ch * bps_);
        uint8_t *o = out_.data();
        const int shift = bits_ == 20 ? 4 : 0;
        // A local copy keeps the random state in registers: stores through
        // the byte pointer could otherwise alias it.
        quantizer q = quant_;
        if (bps_ == 2 && plan_.identity(static_cast<uint32_t>(in_ch))) {
            for (size_t i = 0; i < frames * in_ch; ++i, o += 2) {
                const auto v = static_cast<uint32_t>(q(in[i]));
                o[0] = static_cast<uint8_t>(v);
                o[1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            for (size_t f = 0; f < frames; ++f, in += in_ch)
                for (size_t c = 0; c < out_ch; ++c) {
                    const int from = plan_.from[c];
                    const auto v = static_cast<uint32_t>(from < 0 ? 0 : q(in[from]) * (1 << shift));
                    *o++ = static_cast<uint8_t>(v);
                    *o++ = static_cast<uint8_t>(v >> 8);
                    if (bps_ == 3) *o++ = static_cast<uint8_t>(v >> 16);
                }
        }
        quant_ = q;
    }

    // Input goes to libsoxr a piece at a time, never more than a small
    // output room holds at the rate ratio: libsoxr's own buffers grow with
    // the room it is offered, steeply at extreme ratios, so memory stays
    // bounded by output frames whatever the ratio.
    long next_resampled(const uint8_t **data) {
        const size_t ch = reader_->facts.channels;
        const size_t room = std::max<size_t>(1, block_bytes / (channels() * bps_));
        constexpr size_t step = 16384;
        resampled_.resize(room * ch);
        size_t filled = 0;
        while (filled < room) {
            size_t cap = std::min(step, room - filled);
            if (target_) {
                const uint64_t left = *target_ - produced_ - filled;
                if (left == 0) break;
                cap = static_cast<size_t>(std::min<uint64_t>(cap, left));
            }
            float *dst = resampled_.data() + filled * ch;
            size_t done = 0;
            if (in_pos_ < in_frames_) {
                size_t used = 0;
                const soxr_error_t e = soxr_process(soxr_, floats_.data() + in_pos_ * ch,
                                                    in_frames_ - in_pos_, &used, dst, cap, &done);
                if (e != nullptr) return fail(e);
                in_pos_ += used;
            } else if (!in_end_) {
                const uint8_t *in = nullptr;
                const long n = pull(&in);
                if (n < 0) return -1;
                in_frames_ = static_cast<size_t>(n) / reader_->facts.frame_bytes();
                in_pos_ = 0;
                decode(in, in_frames_);
            } else if (!drained_) {
                const soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, dst, cap, &done);
                if (e != nullptr) return fail(e);
                drained_ = done == 0;
            } else if (target_) {
                // The filter's delay can leave the tail a few frames short
                // of the length the input's length promises.
                done = cap;
                std::fill_n(dst, done * ch, 0.0f);
            } else {
                break;
            }
            filled += done;
        }
        if (filled == 0) return finish();
        produced_ += filled;
        reduce(resampled_.data(), filled, ch);
        *data = out_.data();
        return static_cast<long>(filled * channels() * bps_);
    }

    // The promised length is out: the rest of the input is still read, so
    // that an input broken at its end fails as it would without resampling.
    long finish() {
        while (!in_end_) {
            const uint8_t *in = nullptr;
            if (pull(&in) < 0) return -1;
        }
        return 0;
    }

    // The reader's next block; -1 with error() set when the input is broken.
    long pull(const uint8_t **in) {
        const long n = reader_->next(in);
        if (n < 0) {
            error_ = reader_->error;
            return -1;
        }
        in_end_ = n == 0;
        return n;
    }

    long fail(soxr_error_t e) {
        error_ = std::string("resampling failed: ") + e;
        return -1;
    }

    std::unique_ptr<block_reader> reader_;
    channel_plan plan_;
    std::string layout_;
    uint32_t bits_, bps_;
    quantizer quant_;
    bool pass_ = false;
    std::vector<float> floats_, resampled_;
    std::vector<uint8_t> out_;
    soxr_t soxr_ = nullptr;
    uint32_t rate_ = 0;
    std::optional<uint64_t> target_;
    uint64_t produced_ = 0;
    size_t in_frames_ = 0, in_pos_ = 0;
    bool in_end_ = false, drained_ = false;
};

// ------------------------------------------------------------ opening

std::unique_ptr<fd_input> open_fd(const std::string &name, std::string &error) {
    if (name == "-") {
        // A descriptor 0 that was closed at start is the front's to notice
        // (it puts /dev/null there before anything else can land on it).
        const int mode = ::fcntl(STDIN_FILENO, F_GETFL);
        if (mode < 0) {
            error = "standard input is closed";
            return nullptr;
        }
        if ((mode & O_ACCMODE) == O_WRONLY) {
            error = "standard input is not open for reading";
            return nullptr;
        }
        return std::make_unique<fd_input>(STDIN_FILENO, false);
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = name + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = name + ": is a directory";
        return nullptr;
    }
    return std::make_unique<fd_input>(fd, true);
}

std::unique_ptr<block_reader> open_raw(const input_request &r, std::unique_ptr<fd_input> in,
                                       std::string &error) {
    if (r.raw_rate == 0 || r.raw_channels == 0) {
        error = input_name(r.name) + ": raw input needs --rate and --channels";
        return nullptr;
    }
    in->forget();
    stream_facts facts;
    facts.rate = r.raw_rate;
    facts.channels = r.raw_channels;
    facts.k = r.bits == 16 ? sample_kind::s16 : sample_kind::s24;
    facts.pcm_bits = facts.exact_bits = r.bits;
    facts.sf_subtype = r.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    if (const auto size = in->size()) {
        if (*size % facts.frame_bytes() != 0) {
            error = mid_sample(r.name, *size, facts.frame_bytes());
            return nullptr;
        }
        facts.bytes_total = *size;
        facts.frames = *size / facts.frame_bytes();
    }
    auto reader = std::make_unique<byte_reader>(std::move(in), r.name, std::nullopt);
    reader->facts = facts;
    reader->start();
    return reader;
}

std::unique_ptr<block_reader> open_file(const input_request &r, std::unique_ptr<fd_input> in,
                                        std::string &error) {
    wav_format wav;
    std::string why;
    switch (parse_wav(*in, wav, why)) {
    case wav_parse::broken:
        error = input_name(r.name) + ": cannot read as audio: " + why;
        return nullptr;
    case wav_parse::other: {
        if (in->position() == 0 && !in->seekable() && in->prefix().empty()) {
            error = input_name(r.name) + ": cannot read as audio: it is empty";
            return nullptr;
        }
        return open_sndfile(std::move(in), r.name, error);
    }
    case wav_parse::ok: break;
    }
    in->forget();
    stream_facts facts;
    facts.rate = wav.rate;
    facts.channels = wav.channels;
    if (wav.is_float) {
        facts.k = wav.bits == 32 ? sample_kind::f32 : sample_kind::f64;
        facts.sf_subtype = wav.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
    } else {
        facts.k = wav.bits == 16 ? sample_kind::s16 : wav.bits == 24 ? sample_kind::s24 : sample_kind::s32;
        facts.pcm_bits = facts.exact_bits = wav.bits;
        facts.sf_subtype = wav.bits == 16   ? SF_FORMAT_PCM_16
                           : wav.bits == 24 ? SF_FORMAT_PCM_24
                                            : SF_FORMAT_PCM_32;
    }
    if (wav.mask && *wav.mask != 0) {
        facts.layout = layout_from_mask(*wav.mask, wav.channels);
        if (facts.layout.empty())  // fewer positions than channels: some have none
            facts.layout.assign(wav.channels, UNKNOWN);
    }
    const uint32_t frame = facts.frame_bytes();
    std::optional<uint64_t> data = wav.data_size;
    const auto size = in->size();
    const uint64_t left = size ? *size - in->position() : 0;
    if (data && *data % frame != 0) {
        error = mid_sample(r.name, *data, frame);
        return nullptr;
    }
    if (size) {
        if (data && left < *data) {
            error = ends_early(r.name, *data, left);
            return nullptr;
        }
        if (!data && left % frame != 0) {
            error = mid_sample(r.name, left, frame);
            return nullptr;
        }
    }
    if (data || size) {
        facts.bytes_total = data ? *data : left;
        facts.frames = *facts.bytes_total / frame;
    }
    auto reader = std::make_unique<byte_reader>(std::move(in), r.name, data);
    reader->facts = facts;
    reader->start();
    return reader;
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
    auto in = open_fd(r.name, error);
    if (!in) return nullptr;
    auto reader = r.raw ? open_raw(r, std::move(in), error) : open_file(r, std::move(in), error);
    if (!reader) return nullptr;
    const stream_facts &f = reader->facts;
    const std::string name = input_name(r.name);

    // The depth: what matches the target passes, the rest needs --convert.
    const uint32_t out_bps = r.bits == 16 ? 2 : 3;
    const bool native = r.raw || (r.bits == 16 && f.k == sample_kind::s16 && f.pcm_bits == 16) ||
                        (r.bits == 24 && f.k == sample_kind::s24 && f.pcm_bits == 24);
    if (!native && !r.convert) {
        std::string hint;
        if (f.pcm_bits == 0)
            hint = "--convert converts it";
        else if (f.pcm_bits > r.bits)
            hint = std::string("--convert reduces it with dither") +
                   (f.pcm_bits == 24 ? ", --bits 24 keeps it" : "");
        else
            hint = "--convert widens it";
        error = name + ": " + sf_encoding_name(f.sf_subtype) + " audio; " + std::to_string(r.bits) +
                "-bit PCM is required (" + hint + ")";
        return nullptr;
    }

    // The layout: stated, declared, or the default for the count.
    channel_layout layout = f.layout;
    if (stated) {
        if (stated->size() != f.channels) {
            error = name + ": --layout " + r.layout + " has " + std::to_string(stated->size()) +
                    " channels, the input " + std::to_string(f.channels);
            return nullptr;
        }
        layout = *stated;
    }
    const std::string layout_name = !layout.empty() ? describe_layout(layout)
                                    : !default_layout(f.channels).empty()
                                        ? describe_layout(default_layout(f.channels))
                                        : std::to_string(f.channels) + " channels";
    channel_plan plan;
    if (r.keep_channels) {
        for (uint32_t c = 0; c < f.channels; ++c) plan.from.push_back(static_cast<int>(c));
    } else {
        std::string why;
        auto p = plan_channels(layout, f.channels, r.bdav, why);
        if (!p) {
            error = name + ": " + why;
            return nullptr;
        }
        plan = std::move(*p);
    }

    // Integer input no deeper than the target converts exactly; anything
    // else is reduced, with dither unless asked otherwise.
    const bool resampling = r.resample_rate && *r.resample_rate != f.rate;
    const bool exact = !resampling && f.exact_bits != 0 && f.exact_bits <= r.bits;
    auto source = std::make_unique<pipeline_source>(std::move(reader), std::move(plan), layout_name,
                                                    r.bits, out_bps, r.dither && !exact);
    source->set_passthrough(native && !resampling);
    if (resampling && !source->set_resampling(*r.resample_rate, error)) {
        error = name + ": " + error;
        return nullptr;
    }
    return source;
}

}  // namespace brevak_tool
