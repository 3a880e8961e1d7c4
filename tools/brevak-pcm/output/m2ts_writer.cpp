// SPDX-License-Identifier: MIT
#include "output/m2ts_writer.h"

#include "libav/libav_api.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/text.h"
#include "console/messages.h"

namespace brevak_tool {
namespace {

// Only called once m2ts_available() said the libraries are there.
const libav_api &av() { return *libav(); }

// Items handed from one thread to the next, at most `most` waiting; the
// taker's emptied ones come back to the giver for reuse.
template <class T>
class handoff {
public:
    explicit handoff(size_t most) : most_(most) {}

    // Hands `item` over, waiting while `most` wait, and leaves a spare (or
    // an empty item) in its place; false once the taker has stopped.
    bool put(T &item) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return queue_.size() < most_ || stopped_; });
        if (stopped_) return false;
        queue_.push_back(std::move(item));
        item = {};
        if (!spare_.empty()) {
            item = std::move(spare_.back());
            spare_.pop_back();
        }
        hold.unlock();
        changed_.notify_all();
        return true;
    }
    // The next item, with `used` given back; false once closed and drained,
    // or stopped.
    bool get(T &item, T &&used) {
        std::unique_lock<std::mutex> hold(lock_);
        if (spare_.size() < most_) spare_.push_back(std::move(used));
        changed_.wait(hold, [this] { return !queue_.empty() || closed_ || stopped_; });
        if (stopped_ || queue_.empty()) return false;
        item = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        changed_.notify_all();
        return true;
    }
    // No more items: the taker drains what waits.
    void close() { set(closed_); }
    // The taker stops (it failed, or the run is abandoned): nothing more is
    // taken or handed over.
    void stop() { set(stopped_); }

private:
    void set(bool &flag) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            flag = true;
        }
        changed_.notify_all();
    }

    const size_t most_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<T> queue_;
    std::vector<T> spare_;
    bool closed_ = false, stopped_ = false;
};

}  // namespace

// The muxer and the writes run on threads of their own, fed whole batches:
// packetising costs as much as the rest of the encode, and the writes as
// much again.
struct m2ts_writer::state {
    AVFormatContext *mux = nullptr;
    AVIOContext *io = nullptr;
    AVStream *stream = nullptr;
    AVPacket *packet = nullptr;
    int fd = -1;
    int write_errno = 0;  // the writer's, read once it has stopped
    int mux_error = 0;    // the muxer's, read once it has stopped
    std::atomic<uint64_t> written{0};
    std::string display;
    uint32_t rate = 0;
    uint64_t frame_samples = 0;  // per channel, 5 ms
    uint64_t samples = 0;        // per channel, handed over so far
    bool header_written = false;

    struct batch {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> sizes;
    };
    static constexpr size_t batch_bytes = size_t{1} << 20;
    batch filling;                       // units, on the encode's thread
    std::vector<uint8_t> muxed;          // the muxer's output, on its thread
    handoff<batch> units{4};             // to the muxer
    handoff<std::vector<uint8_t>> out{4};  // to the writer
    std::thread muxer, writer;

    void mux_units();
    void write_out();
    int write_unit(const uint8_t *unit, size_t n);

    ~state() {
        units.stop();
        out.stop();
        if (muxer.joinable()) muxer.join();
        if (writer.joinable()) writer.join();
        av().av_packet_free(&packet);
        if (mux != nullptr) av().avformat_free_context(mux);
        if (io != nullptr) {
            av().av_freep(&io->buffer);
            av().avio_context_free(&io);
        }
    }

    // libavformat's output, on the muxer's thread (or the encode's, for the
    // header and the trailer): to the writer. FFmpeg 5 passes a non-const
    // buffer.
    static int write_packet(void *opaque, uint8_t *buf, int size) {
        auto *s = static_cast<state *>(opaque);
        s->muxed.assign(buf, buf + size);
        return s->out.put(s->muxed) ? size : AVERROR(EIO);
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
    constexpr int io_bytes = 1 << 20;  // as the tool writes every output
    auto *buffer = static_cast<unsigned char *>(av().av_malloc(io_bytes));
    s.io = buffer == nullptr ? nullptr
                             : av().avio_alloc_context(buffer, io_bytes, 1, &s, nullptr, &state::write_packet, nullptr);
    s.writer = std::thread([&s] { s.write_out(); });
    int r = s.io == nullptr ? AVERROR(ENOMEM) : av().avformat_alloc_output_context2(&s.mux, nullptr, "mpegts", nullptr);
    if (r >= 0) {
        s.mux->pb = s.io;
        s.mux->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        // Without a seek callback libavformat flushes after every packet:
        // a write call for each 5 ms frame, a third of BDAV's speed.
        s.mux->flush_packets = 0;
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
    s.muxer = std::thread([&s] { s.mux_units(); });
    return true;
}

// One unit into the muxer: its time stamps from the sample counts, exact at
// 90 kHz for every rate.
int m2ts_writer::state::write_unit(const uint8_t *unit, size_t n) {
    const int64_t at = static_cast<int64_t>(samples * 90000 / rate);
    samples += frame_samples;
    const int64_t next = static_cast<int64_t>(samples * 90000 / rate);
    // The unit as it lies in its batch: the muxer copies what it keeps of a
    // packet that holds no reference.
    packet->data = const_cast<uint8_t *>(unit);
    packet->size = static_cast<int>(n);
    packet->stream_index = 0;
    packet->pts = packet->dts = av().av_rescale_q(at, AVRational{1, 90000}, stream->time_base);
    packet->duration = av().av_rescale_q(next - at, AVRational{1, 90000}, stream->time_base);
    const int r = av().av_write_frame(mux, packet);
    av().av_packet_unref(packet);
    return r;
}

void m2ts_writer::state::mux_units() {
    batch b, used;
    while (units.get(b, std::move(used))) {
        const uint8_t *at = b.bytes.data();
        for (const uint32_t n : b.sizes) {
            if (const int r = write_unit(at, n); r < 0) {
                mux_error = r;
                units.stop();
                return;
            }
            at += n;
        }
        b.bytes.clear();
        b.sizes.clear();
        used = std::move(b);
    }
}

void m2ts_writer::state::write_out() {
    std::vector<uint8_t> b, used;
    while (out.get(b, std::move(used))) {
        if (const int e = write_all(fd, b.data(), b.size()); e != 0) {
            write_errno = e;
            out.stop();
            return;
        }
        written += b.size();
        used = std::move(b);
    }
}

bool m2ts_writer::take(const uint8_t *unit, size_t n) {
    state &s = *s_;
    s.filling.bytes.insert(s.filling.bytes.end(), unit, unit + n);
    s.filling.sizes.push_back(static_cast<uint32_t>(n));
    if (s.filling.bytes.size() < state::batch_bytes || s.units.put(s.filling)) return true;
    // The muxer stopped (having seen the writer stop first, if it did):
    // the cause comes first, the module's own messages follow it.
    tool_message(s.failure(s.mux_error));
    return false;
}

uint64_t m2ts_writer::bytes() const { return s_->written; }

bool m2ts_writer::finish(std::string &error) {
    state &s = *s_;
    int r = 0;
    if (s.muxer.joinable()) {
        if (!s.filling.sizes.empty()) (void)s.units.put(s.filling);
        s.units.close();
        s.muxer.join();
        r = s.mux_error;
    }
    if (r >= 0 && s.header_written) r = av().av_write_trailer(s.mux);
    if (r >= 0) {
        av().avio_flush(s.io);
        r = s.io->error;
    }
    if (s.writer.joinable()) {
        s.out.close();
        s.writer.join();
    }
    if (r < 0 || s.write_errno != 0) {
        error = s.failure(r);
        return false;
    }
    return true;
}

}  // namespace brevak_tool
