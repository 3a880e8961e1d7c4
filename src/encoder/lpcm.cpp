// SPDX-License-Identifier: MIT
// The framed forms' common part (DVD and BDAV linear PCM): the 4-byte
// parameter header, then frames gathered from the host's bytes, each packed
// by the form's packer straight into the host's buffer.
#include <algorithm>
#include <cstring>

#include "check/messages.h"
#include "encoder/audio_object.h"

namespace brevak {
namespace {

constexpr uint32_t header_bytes = 4;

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

// Sends one whole frame of the host's bytes, packed on its way into the
// host's buffer. Inlined into the frame loop, where its call would be a
// real share.
__attribute__((always_inline)) inline void emit_frame(audio_object *o, const uint8_t *frame) {
    const auto out_bytes = static_cast<uint32_t>(o->frame_bytes);
    if (uint8_t *out = writer_reserve(o->writer, out_bytes)) {
        o->pack(out, frame, static_cast<uint32_t>(o->input_frame_bytes));
        writer_commit(o->writer, out_bytes);
    }
    end_frame(o);
}

// The frame being gathered straight into the host's buffer (frame_out):
// packs whole groups of data as they come, keeps a group the data cuts in
// sample_buffer, and sends the frame once it is whole. Takes at most the
// frame's rest; returns the bytes taken.
uint32_t continue_in_place(audio_object *o, const uint8_t *data, uint32_t n) {
    const auto group = static_cast<uint32_t>(o->group_input);
    const auto pending = static_cast<uint32_t>(o->pending_bytes);
    const uint32_t take = std::min(static_cast<uint32_t>(o->input_frame_bytes) - pending, n);
    if (take == 0) return 0;  // data may be null
    uint8_t *out = o->frame_out + pending / group * static_cast<uint32_t>(o->group_output);
    uint32_t at = 0;
    if (const uint32_t cut = pending % group; cut != 0) {
        at = std::min(group - cut, take);
        std::memcpy(o->sample_buffer + cut, data, at);
        if (cut + at == group) {
            o->pack(out, o->sample_buffer, group);
            out += o->group_output;
        }
    }
    const uint32_t whole = (take - at) / group * group;
    if (whole != 0) o->pack(out, data + at, whole);
    if (const uint32_t rest = take - at - whole; rest != 0)
        std::memcpy(o->sample_buffer, data + at + whole, rest);
    o->pending_bytes += static_cast<int32_t>(take);
    if (o->pending_bytes == o->input_frame_bytes) {
        writer_commit(o->writer, static_cast<uint32_t>(o->frame_bytes));
        end_frame(o);
    }
    return take;
}

// The start of a frame that this call's data does not complete. Packed in
// the host's buffer where it fits there as it is: a frame that would need
// a flush first, or a failed writer, takes the old way through
// sample_buffer, so that the host's calls and the failures' timing are
// what they were.
void start_partial_frame(audio_object *o, const uint8_t *data, uint32_t n) {
    o->frame_out = writer_reserve_in_place(o->writer, static_cast<uint32_t>(o->frame_bytes));
    if (o->frame_out == nullptr) {
        std::memcpy(o->sample_buffer, data, n);
        o->pending_bytes = static_cast<int32_t>(n);
        return;
    }
    o->pending_bytes = 0;
    continue_in_place(o, data, n);
}

}  // namespace

void send_lpcm_header(audio_object *o) {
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

int32_t lpcm_put_bytes(audio_object *o, const uint8_t *data, uint32_t n) {
    if (o->header_written == 0 && n != 0) o->form->send_header(o);

    const auto frame_bytes = static_cast<uint32_t>(o->input_frame_bytes);
    if (o->pending_bytes != 0) {
        if (o->writer->error != 0) {
            report(o, text(msg::write_previous));
            return BREVAK_FAILED;
        }
        uint32_t take;
        if (o->frame_out != nullptr) {
            take = continue_in_place(o, data, n);
        } else {
            const auto pending = static_cast<uint32_t>(o->pending_bytes);
            const uint32_t room = frame_bytes - pending;
            take = std::min(room, n);
            if (n >= room && pending % static_cast<uint32_t>(o->group_input) == 0) {
                // No group straddles the two parts: the rest of the frame goes
                // from the host's data straight out, not through sample_buffer.
                const auto out_bytes = static_cast<uint32_t>(o->frame_bytes);
                if (uint8_t *out = writer_reserve(o->writer, out_bytes)) {
                    const uint32_t head =
                        pending / static_cast<uint32_t>(o->group_input) *
                        static_cast<uint32_t>(o->group_output);
                    o->pack(out, o->sample_buffer, pending);
                    o->pack(out + head, data, room);
                    writer_commit(o->writer, out_bytes);
                }
                end_frame(o);
            } else {
                if (take != 0) std::memcpy(o->sample_buffer + pending, data, take);
                if (n >= room)
                    emit_frame(o, o->sample_buffer);
                else
                    o->pending_bytes += static_cast<int32_t>(take);
            }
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
    if (n != 0) start_partial_frame(o, data, n);
    return BREVAK_OK;
}

void emit_last_frame(audio_object *o) {
    // The unfinished sample is completed with zero bytes, then the frame
    // is padded with zeros: all before packing, so that a lone last byte
    // of 16-bit PCM leaves as 0x00 and the byte.
    if (o->frame_out != nullptr) {
        // Packed zeros are zeros in every layout: the group the data cut
        // is completed and packed, the rest of the frame is zeroed.
        const auto group = static_cast<uint32_t>(o->group_input);
        const auto pending = static_cast<uint32_t>(o->pending_bytes);
        const uint32_t cut = pending % group;
        uint8_t *out = o->frame_out + pending / group * static_cast<uint32_t>(o->group_output);
        if (cut != 0) {
            std::memset(o->sample_buffer + cut, 0, group - cut);
            o->pack(out, o->sample_buffer, group);
            out += o->group_output;
        }
        std::memset(out, 0, static_cast<size_t>(o->frame_out + o->frame_bytes - out));
        writer_commit(o->writer, static_cast<uint32_t>(o->frame_bytes));
        end_frame(o);
        return;
    }
    std::memset(o->sample_buffer + o->pending_bytes, 0,
                static_cast<size_t>(o->input_frame_bytes - o->pending_bytes));
    emit_frame(o, o->sample_buffer);
}

}  // namespace brevak
