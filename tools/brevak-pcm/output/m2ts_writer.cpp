// SPDX-License-Identifier: MIT
#include "output/m2ts_writer.h"

#include "libav/libav_api.h"

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "base/text.h"

namespace brevak_tool {
namespace {

// Only called once m2ts_available() said the libraries are there.
const libav_api &av() { return *libav(); }

}  // namespace

struct m2ts_writer::state {
    AVFormatContext *mux = nullptr;
    AVIOContext *io = nullptr;
    AVStream *stream = nullptr;
    AVPacket *packet = nullptr;
    int fd = -1;
    int write_errno = 0;
    uint64_t written = 0;
    std::string display;
    uint32_t rate = 0;
    uint64_t frame_samples = 0;  // per channel, 5 ms
    uint64_t samples = 0;        // per channel, handed over so far
    bool header_written = false;

    ~state() {
        av().av_packet_free(&packet);
        if (mux != nullptr) av().avformat_free_context(mux);
        if (io != nullptr) {
            av().av_freep(&io->buffer);
            av().avio_context_free(&io);
        }
    }

    // FFmpeg 5 passes a non-const buffer.
    static int write_packet(void *opaque, uint8_t *buf, int size) {
        auto *s = static_cast<state *>(opaque);
        const int e = write_all(s->fd, buf, static_cast<size_t>(size));
        if (e == 0) {
            s->written += static_cast<uint64_t>(size);
            return size;
        }
        s->write_errno = e;
        return AVERROR(e);
    }

    std::string failure(int code) const {
        if (write_errno != 0) return display + ": write error: " + error_text(write_errno);
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av().av_strerror(code, text, sizeof text);
        return display + ": cannot write the transport stream: " + text;
    }
};

m2ts_writer::m2ts_writer() : s_(std::make_unique<state>()) {}
m2ts_writer::~m2ts_writer() = default;

bool m2ts_available() { return libav() != nullptr; }

bool m2ts_writer::open(int fd, const std::string &display, uint32_t rate, uint32_t channels, uint32_t bits,
                       std::string &error) {
    state &s = *s_;
    s.fd = fd;
    s.display = display;
    s.rate = rate;
    s.frame_samples = rate / 200;
    constexpr int io_bytes = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av().av_malloc(io_bytes));
    s.io = buffer == nullptr ? nullptr : av().avio_alloc_context(buffer, io_bytes, 1, &s, nullptr, &state::write_packet, nullptr);
    int r = s.io == nullptr ? AVERROR(ENOMEM) : av().avformat_alloc_output_context2(&s.mux, nullptr, "mpegts", nullptr);
    if (r >= 0) {
        s.mux->pb = s.io;
        s.mux->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        s.stream = av().avformat_new_stream(s.mux, nullptr);
        s.packet = av().av_packet_alloc();
        r = s.stream == nullptr || s.packet == nullptr ? AVERROR(ENOMEM) : 0;
    }
    if (r >= 0) {
        AVCodecParameters *p = s.stream->codecpar;
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->codec_id = AV_CODEC_ID_PCM_BLURAY;
        p->sample_rate = static_cast<int>(rate);
        av().av_channel_layout_default(&p->ch_layout, static_cast<int>(channels));
        p->bits_per_coded_sample = static_cast<int>(bits);
        p->bits_per_raw_sample = static_cast<int>(bits);
        p->frame_size = static_cast<int>(s.frame_samples);
        s.stream->time_base = AVRational{1, 90000};
        AVDictionary *options = nullptr;
        av().av_dict_set(&options, "mpegts_m2ts_mode", "1", 0);
        r = av().avformat_write_header(s.mux, &options);
        av().av_dict_free(&options);
    }
    if (r < 0) {
        error = s.failure(r);
        return false;
    }
    s.header_written = true;
    return true;
}

bool m2ts_writer::take(const uint8_t *unit, size_t n) {
    state &s = *s_;
    // Time stamps from the sample counts, exact at 90 kHz for every rate.
    const int64_t at = static_cast<int64_t>(s.samples * 90000 / s.rate);
    s.samples += s.frame_samples;
    const int64_t next = static_cast<int64_t>(s.samples * 90000 / s.rate);
    if (av().av_new_packet(s.packet, static_cast<int>(n)) < 0) return false;
    std::copy(unit, unit + n, s.packet->data);
    s.packet->stream_index = 0;
    s.packet->pts = s.packet->dts = av().av_rescale_q(at, AVRational{1, 90000}, s.stream->time_base);
    s.packet->duration = av().av_rescale_q(next - at, AVRational{1, 90000}, s.stream->time_base);
    const int r = av().av_write_frame(s.mux, s.packet);
    av().av_packet_unref(s.packet);
    return r >= 0;
}

uint64_t m2ts_writer::bytes() const { return s_->written; }

bool m2ts_writer::finish(std::string &error) {
    state &s = *s_;
    int r = s.header_written ? av().av_write_trailer(s.mux) : 0;
    if (r >= 0) {
        av().avio_flush(s.io);
        r = s.io->error;
    }
    if (r < 0 || s.write_errno != 0) {
        error = s.failure(r);
        return false;
    }
    return true;
}

}  // namespace brevak_tool
