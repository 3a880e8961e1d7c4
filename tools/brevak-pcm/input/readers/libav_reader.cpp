// SPDX-License-Identifier: MIT
// The container reader: libavformat finds the streams, libavcodec decodes
// the chosen one, and the samples go on as the decoder gives them. The
// libraries apply the encoder delay they know of but not the end, and end
// a cut file with a plain end of file: the length rules are the tool's.
#include "input/readers/libav_reader.h"
#include "libav/libav_api.h"


#include <cstring>

#include "base/paths.h"
#include "base/text.h"
#include "console/messages.h"
#include "input/readers/container_magic.h"
#include "input/readers/libav_io.h"
#include "input/readers/libav_probe.h"
#include "input/readers/libav_samples.h"
#include "input/readers/libav_streams.h"

namespace brevak_tool {
namespace {

const libav_api &av() { return *libav(); }

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av().av_strerror(code, text, sizeof text);
    return text;
}

// Whether LPCM made from the stream is no better than its source. DTS is
// lossless only as DTS-HD Master Audio.
bool lossy_codec(const AVCodecParameters &p) {
    const AVCodecDescriptor *d = av().avcodec_descriptor_get(p.codec_id);
    if (d == nullptr) return true;
    if (p.codec_id == AV_CODEC_ID_DTS) return p.profile != FF_PROFILE_DTS_HD_MA;
    return (d->props & AV_CODEC_PROP_LOSSLESS) == 0;
}

// The encoding's name for messages and the report: the codec's long name,
// with its profile where it has one (DTS-HD MA, AAC LC).
std::string encoding_name(const AVCodecParameters &p) {
    const AVCodecDescriptor *d = av().avcodec_descriptor_get(p.codec_id);
    std::string name = d != nullptr && d->long_name != nullptr ? d->long_name : av().avcodec_get_name(p.codec_id);
    if (const char *profile = av().avcodec_profile_name(p.codec_id, p.profile); profile != nullptr)
        name += std::string(" (") + profile + ")";
    return name;
}

// The decoder errors tolerated in a row before the input counts as unreadable.
constexpr int errors_in_a_row = 64;

class libav_reader final : public block_reader {
public:
    ~libav_reader() override {
        av().av_frame_free(&frame_);
        av().av_packet_free(&packet_);
        av().avcodec_free_context(&dec_);
        av().avformat_close_input(&fmt_);
    }

    bool open(std::unique_ptr<fd_input> in, const input_request &r, const AVInputFormat *format, bool fragments,
              std::string &err);
    // The container's audio streams and the one encode would read (none:
    // `chosen` past the last), without opening a decoder.
    bool list(std::unique_ptr<fd_input> in, const input_request &r, const AVInputFormat *format, std::string &err);
    long next(const uint8_t **data) override;
    uint64_t bytes_read() const override { return io_ ? io_->consumed() : 0; }
    uint64_t damaged() const override { return damaged_; }

private:
    bool fail(std::string &err, const std::string &why) {
        err = name_ + ": cannot read as audio: " + why;
        return false;
    }
    bool open_container(const AVInputFormat *format, std::string &err);
    bool open_decoder(std::string &err);
    bool first_frame(std::string &err);
    void set_facts();
    void set_length();
    int decode_more();
    bool take_frame();
    long finish();
    std::string stream_note() const;

    input_request request_;
    std::string name_;
    std::unique_ptr<fd_input> in_;
    std::unique_ptr<libav_io> io_;
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int index_ = -1;
    bool have_frame_ = false, draining_ = false, ended_ = false, finished_ = false;
    sample_shape shape_;
    std::vector<uint8_t> out_;
    uint64_t delivered_ = 0, damaged_ = 0;
    int errors_in_row_ = 0;
    std::optional<uint64_t> stated_;  // the length the container states
    bool exact_ = false;              // the output has exactly the stated length
    bool fragments_ = false;          // a fragmented MP4: its moov states the first fragments only
};

bool libav_reader::list(std::unique_ptr<fd_input> in, const input_request &r, const AVInputFormat *format,
                        std::string &err) {
    request_ = r;
    name_ = input_name(r.name);
    in_ = std::move(in);
    io_ = std::make_unique<libav_io>(*in_);
    if (!open_container(format, err)) return false;
    const std::vector<audio_stream_info> streams = audio_streams(*fmt_);
    const stream_pick pick = pick_stream(*fmt_, streams, r);
    facts.origin = stream_origin{.container = fmt_->iformat->long_name != nullptr ? fmt_->iformat->long_name
                                                                                    : fmt_->iformat->name,
                                 .streams = streams,
                                 .chosen = pick.index < 0 ? static_cast<uint32_t>(streams.size()) : pick.number,
                                 .why = pick.why,
                                 .lossy = pick.index >= 0 && lossy_codec(*fmt_->streams[pick.index]->codecpar),
                                 .length_stated = false};
    if (pick.index < 0) {
        err = name_ + ": " + pick.error;
        return false;
    }
    index_ = pick.index;
    return true;
}

bool libav_reader::open(std::unique_ptr<fd_input> in, const input_request &r, const AVInputFormat *format,
                        bool fragments, std::string &err) {
    fragments_ = fragments;
    if (!list(std::move(in), r, format, err)) return false;
    packet_ = av().av_packet_alloc();
    frame_ = av().av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return fail(err, "out of memory");
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != index_) fmt_->streams[i]->discard = AVDISCARD_ALL;
    if (!open_decoder(err) || !first_frame(err)) return false;
    set_facts();
    std::string why;
    if (!shape_of(frame_->format, dec_->bits_per_raw_sample, !facts.origin->lossy, shape_, why))
        return fail(err, why);
    facts.kind = shape_.kind;
    facts.pcm_bits = shape_.pcm_bits;
    facts.exact_bits = shape_.exact_bits;
    if (shape_.pcm_bits != 0) facts.encoding += ", " + std::to_string(shape_.pcm_bits) + "-bit";
    set_length();
    return true;
}

bool libav_reader::open_container(const AVInputFormat *format, std::string &err) {
    std::string why;
    AVIOContext *pb = io_->open(why);
    if (pb == nullptr) return fail(err, why);
    fmt_ = av().avformat_alloc_context();
    if (fmt_ == nullptr) return fail(err, "out of memory");
    fmt_->pb = pb;
    const int e = av().avformat_open_input(&fmt_, nullptr, format, nullptr);
    if (e < 0) return fail(err, io_->failure().empty() ? av_error(e) : io_->failure());
    if (const int f = av().avformat_find_stream_info(fmt_, nullptr); f < 0)
        return fail(err, io_->failure().empty() ? av_error(f) : io_->failure());
    return true;
}

bool libav_reader::open_decoder(std::string &err) {
    const AVCodecParameters &p = *fmt_->streams[index_]->codecpar;
    const AVCodec *codec = av().avcodec_find_decoder(p.codec_id);
    if (codec == nullptr) return fail(err, std::string("no decoder for ") + av().avcodec_get_name(p.codec_id));
    dec_ = av().avcodec_alloc_context3(codec);
    if (dec_ == nullptr || av().avcodec_parameters_to_context(dec_, &p) < 0) return fail(err, "out of memory");
    dec_->pkt_timebase = fmt_->streams[index_]->time_base;
    // As ffmpeg decodes: on as many threads as the codec can use, and
    // checking the checksums the codec carries, so damage is found.
    dec_->thread_count = 0;
    dec_->err_recognition |= AV_EF_CRCCHECK;
    if (const int e = av().avcodec_open2(dec_, codec, nullptr); e < 0)
        return fail(err, std::string("cannot open the ") + codec->name + " decoder: " + av_error(e));
    return true;
}

// Decodes up to the first frame, which says what the samples are.
bool libav_reader::first_frame(std::string &err) {
    while (!have_frame_) {
        const int r = decode_more();
        if (r < 0) return fail(err, error);
        if (ended_) return fail(err, "its audio stream holds no samples that decode");
    }
    // A damaged stream can decode to a frame of no rate or no channels,
    // which would reach the resampler and the lengths as a divisor.
    if (frame_->sample_rate <= 0 || frame_->ch_layout.nb_channels <= 0)
        return fail(err, "its audio stream decodes to " + std::to_string(frame_->sample_rate) + " Hz with " +
                             std::to_string(frame_->ch_layout.nb_channels) + " channels");
    return true;
}

void libav_reader::set_facts() {
    facts.rate = static_cast<uint32_t>(frame_->sample_rate);
    facts.channels = static_cast<uint32_t>(frame_->ch_layout.nb_channels);
    facts.encoding = encoding_name(*fmt_->streams[index_]->codecpar);
    facts.layout = layout_of(frame_->ch_layout);
    if (facts.layout.empty() && !request_.quiet && request_.layout.empty())
        say(record(severity::note, "", name_,
                   "its audio stream states no channel order: read as the default for " +
                       std::to_string(facts.channels) + " channels (--layout states another)"));
}

// MOV and MP4 state the length (the edit list's, or the track's), which
// the output then has exactly: libavcodec trims the encoder delay at the
// start only. A fragmented one read from a pipe states only what its
// first fragments hold: the decoder's count stands. Matroska's duration, in milliseconds and with the codec's
// delay, finds a cut file; the decoder's count stands. The others state
// none.
void libav_reader::set_length() {
    const AVStream &st = *fmt_->streams[index_];
    const std::string demuxer = fmt_->iformat->name;
    const AVRational per_sample{1, static_cast<int>(facts.rate)};
    if (demuxer.find("mp4") != std::string::npos && st.duration > 0 && !fragments_) {
        stated_ = static_cast<uint64_t>(av().av_rescale_q(st.duration, st.time_base, per_sample));
        exact_ = true;
        facts.origin->length_stated = true;
        facts.frames = stated_;
        facts.bytes_total = *stated_ * facts.frame_bytes();
    } else if (demuxer.find("matroska") != std::string::npos && fmt_->duration > 0) {
        const int64_t start = fmt_->start_time != AV_NOPTS_VALUE && fmt_->start_time < 0 ? fmt_->start_time : 0;
        stated_ = static_cast<uint64_t>(av().av_rescale_q(fmt_->duration + start, AVRational{1, AV_TIME_BASE}, per_sample));
    }
}

// One step of the decoder: a frame taken, or a packet sent, or the end.
// Returns -1 with `error` on a read error.
int libav_reader::decode_more() {
    int r = av().avcodec_receive_frame(dec_, frame_);
    if (r == 0) {
        have_frame_ = true;
        errors_in_row_ = 0;
        if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) ++damaged_;
        return 0;
    }
    if (r == AVERROR_EOF) {
        ended_ = true;
        return 0;
    }
    if (r != AVERROR(EAGAIN)) {
        ++damaged_;
        if (++errors_in_row_ < errors_in_a_row) return 0;
        error = name_ + ": cannot decode its audio stream: " + av_error(r);
        return -1;
    }
    if (draining_) {
        ended_ = true;
        return 0;
    }
    r = av().av_read_frame(fmt_, packet_);
    if (r == AVERROR_EOF || (r < 0 && io_->failure().empty() && av().avio_feof(fmt_->pb))) {
        draining_ = true;
        av().avcodec_send_packet(dec_, nullptr);
        return 0;
    }
    if (r < 0) {
        error = name_ + ": " + (io_->failure().empty() ? "cannot read: " + av_error(r) : io_->failure());
        return -1;
    }
    if (packet_->stream_index == index_) {
        if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0) ++damaged_;
        if (av().avcodec_send_packet(dec_, packet_) < 0) ++damaged_;
    }
    av().av_packet_unref(packet_);
    return 0;
}

// The frame in hand into the block, as far as a stated length goes.
bool libav_reader::take_frame() {
    have_frame_ = false;
    if (frame_->sample_rate != static_cast<int>(facts.rate) ||
        frame_->ch_layout.nb_channels != static_cast<int>(facts.channels) || frame_->format != shape_.format) {
        error = name_ + ": its audio stream changes its rate, channels or sample format at sample frame " +
                std::to_string(delivered_);
        av().av_frame_unref(frame_);
        return false;
    }
    uint64_t count = static_cast<uint64_t>(frame_->nb_samples);
    if (exact_ && stated_) count = std::min(count, *stated_ > delivered_ ? *stated_ - delivered_ : 0);
    const bool ok = append_samples(*frame_, shape_, 0, static_cast<int>(count), out_);
    av().av_frame_unref(frame_);
    delivered_ += count;
    if (!ok)
        error = name_ + ": sample frame " + std::to_string(delivered_) + " holds more than the " +
                std::to_string(shape_.pcm_bits) + " bits its decoder states";
    return ok;
}

long libav_reader::next(const uint8_t **data) {
    out_.clear();
    while (out_.size() < block_bytes && !ended_) {
        if (have_frame_) {
            if (!take_frame()) return -1;
            continue;
        }
        if (decode_more() < 0) return -1;
    }
    if (out_.empty()) return finish();
    *data = out_.data();
    return static_cast<long>(out_.size());
}

// The end: a container that states more than it holds is cut; decoding
// errors are told, and fail the run with --strict.
long libav_reader::finish() {
    if (finished_) return 0;
    finished_ = true;
    // The codec delays (up to about 2048 samples) and Matroska's rounding
    // to the millisecond lie within this; a cut file falls far outside.
    const AVRational tb = fmt_->streams[index_]->time_base;
    const uint64_t slack = !exact_ ? facts.rate / 20 : tb.num == 1 && tb.den == static_cast<int>(facts.rate) ? 0 : 1;
    if (stated_ && delivered_ + slack < *stated_) {
        error = name_ + ": ends early: " + std::to_string(delivered_) + " of the " + std::to_string(*stated_) +
                " sample frames its container states (the file is cut short)";
        return -1;
    }
    if (damaged_ > 0) {
        const std::string text = counted(damaged_, "damaged packet") +
                                 " in its audio stream: the decoder skipped or concealed them";
        if (request_.strict) {
            error = name_ + ": " + text + " (--strict)";
            return -1;
        }
        say(record(severity::warning, "", name_, text));
    }
    if (!request_.quiet) say(record(severity::note, "", name_, stream_note()));
    return 0;
}

std::string libav_reader::stream_note() const {
    const stream_origin &o = *facts.origin;
    const audio_stream_info &s = o.streams[o.chosen];
    std::string text = "audio stream " + std::to_string(s.number) + " of " + std::to_string(o.streams.size()) +
                       " (" + s.codec + (s.language.empty() ? "" : ", " + s.language) +
                       (s.title.empty() ? "" : ", \"" + s.title + "\"") + "): " + o.why;
    text += o.length_stated ? "; the length its container states" : "; the length its decoder gives";
    if (o.lossy) text += "; a lossy source: LPCM made from " + s.codec + " is no better than its source";
    return text;
}

}  // namespace

std::optional<stream_origin> container_streams(const input_request &r, std::unique_ptr<fd_input> &in) {
    if (libav() == nullptr) return std::nullopt;
    const AVInputFormat *format = nullptr;
    bool fragments = false;
    std::string error;
    if (!probe_container(r, *in, format, fragments, error)) return std::nullopt;
    libav_reader reader;
    reader.list(std::move(in), r, format, error);
    return reader.facts.origin;
}

std::unique_ptr<block_reader> open_libav(const input_request &r, std::unique_ptr<fd_input> &in,
                                         std::string &error) {
    std::string why;
    if (libav(&why) == nullptr) {
        // Built with the libraries, run where they are not: still told.
        error = container_refusal(r, *in, "FFmpeg's libraries read, and they cannot be loaded here (" + why + ")");
        return nullptr;
    }
    const AVInputFormat *format = nullptr;
    bool fragments = false;
    if (!probe_container(r, *in, format, fragments, error)) return nullptr;
    auto reader = std::make_unique<libav_reader>();
    if (!reader->open(std::move(in), r, format, fragments, error)) return nullptr;
    return reader;
}

}  // namespace brevak_tool
