// DVD and BDAV linear PCM: a 4-byte parameter header, then frames of
// frame_bytes bytes with every 16-bit sample turned big-endian.
#include <algorithm>
#include <cstring>

#include "check/messages.h"
#include "encoder/audio_object.h"

namespace brevak {
namespace {

constexpr uint32_t header_bytes = 4;

void send_header(audio_object *o) {
    uint8_t header[header_bytes];
    header[0] = 0x43;
    header[1] = static_cast<uint8_t>(0x50 | (o->channel_mode == 9 ? 0x02 : 0) |
                                     (o->emphasis != 0 ? 0x01 : 0));
    header[2] = static_cast<uint8_t>(((o->mute & 1u) << 7) | ((o->quantization & 3u) << 5) |
                                     ((o->channel_mode & 7u) << 2) |
                                     (o->sample_rate != 48000 ? 1u : 0u));
    header[3] = static_cast<uint8_t>(o->dynamic_range);
    put_bytes(o->writer, header_bytes, header);
    unit_info info{};
    info.size = header_bytes;
    info.time = -1;
    writer_end_unit(o->writer, &info);
    o->header_written = 1;
}

// Ends the frame just put: its mark, then the count.
__attribute__((always_inline)) inline void end_frame(audio_object *o) {
    unit_info info{};
    info.size = static_cast<uint32_t>(o->frame_bytes);
    // Unsigned product: a stream long enough to wrap stays defined.
    info.time = static_cast<int64_t>(static_cast<uint64_t>(o->frame_count) *
                                     static_cast<uint64_t>(o->frame_ticks));
    writer_end_unit(o->writer, &info);
    ++o->frame_count;
    o->pending_bytes = 0;
}

// Sends one whole frame, exchanged on its way into the host's buffer.
// Inlined into the frame loop, where its call would be a real share.
__attribute__((always_inline)) inline void emit_frame(audio_object *o, const uint8_t *frame) {
    put_bytes_swapped(o->writer, static_cast<uint32_t>(o->frame_bytes), frame);
    end_frame(o);
}

}  // namespace

int32_t lpcm_put_bytes(audio_object *o, const uint8_t *data, uint32_t n) {
    if (o->header_written == 0 && n != 0) send_header(o);

    const auto frame_bytes = static_cast<uint32_t>(o->frame_bytes);
    if (o->pending_bytes != 0) {
        if (o->writer->error != 0) {
            report(o, text(msg::write_previous));
            return BREVAK_FAILED;
        }
        const uint32_t room = frame_bytes - static_cast<uint32_t>(o->pending_bytes);
        const uint32_t take = std::min(room, n);
        if (n >= room && (o->pending_bytes & 1) == 0) {
            // No pair straddles the two parts: the rest of the frame goes
            // from the host's data straight out, not through sample_buffer.
            put_bytes_swapped2(o->writer, static_cast<uint32_t>(o->pending_bytes),
                               o->sample_buffer, room, data);
            end_frame(o);
        } else {
            if (take != 0) std::memcpy(o->sample_buffer + o->pending_bytes, data, take);
            if (n >= room)
                emit_frame(o, o->sample_buffer);
            else
                o->pending_bytes += static_cast<int32_t>(take);
        }
        data += take;
        n -= take;
    }
    while (n >= frame_bytes) {
        if (o->writer->error != 0) {
            report(o, text(msg::write_current));
            return BREVAK_FAILED;
        }
        emit_frame(o, data);
        data += frame_bytes;
        n -= frame_bytes;
    }
    if (n != 0) {
        std::memcpy(o->sample_buffer, data, n);
        o->pending_bytes = static_cast<int32_t>(n);
    }
    return BREVAK_OK;
}

void emit_last_frame(audio_object *o) {
    // A lone final byte pairs with a zero, so the frame holds 0x00, the
    // byte, then zeros: the padding is written before the exchange.
    std::memset(o->sample_buffer + o->pending_bytes, 0,
                static_cast<size_t>(o->frame_bytes - o->pending_bytes));
    emit_frame(o, o->sample_buffer);
}

}  // namespace brevak
