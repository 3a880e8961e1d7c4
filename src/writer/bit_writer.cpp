// SPDX-License-Identifier: MIT
#include "writer/bit_writer.h"

#include <cstring>

namespace brevak {
namespace {

// Sizes passed to the stream's mark next to the info pointer; attached_put_code passes 0 instead.
constexpr uint8_t unit_info_size = 16;
constexpr uint8_t code_info_size = 48;

// A writer without a buffer counts as full too, so emit_byte flushes before it stores.
bool buffer_full(const bit_writer *w) {
    return w->buffer == nullptr || static_cast<uint32_t>(w->fill) >= w->capacity;
}

// Bytes not yet handed over are dropped with fill, and error stays set until writer_reset.
void fail(bit_writer *w) {
    w->error = 1;
    w->fill = 0;
}

// Detached configuration: no stream, so every hand-over fails.
void detached_put_code(bit_writer *w, uint32_t code, void *) {
    // put_word32 stores at fill and bypasses the accumulator, so a partly built byte must go out
    // first.
    align(w);
    put_word32(w, code);
}
void detached_end_unit(bit_writer *w, unit_info *) { align(w); }
void detached_close(bit_writer *w) {
    fail(w);
    w->buffer = nullptr;
}
void detached_flush(bit_writer *w) { fail(w); }

// Plain attached configuration. Inlined where audio_end_unit calls it.
__attribute__((always_inline)) inline void attached_flush(bit_writer *w) {
    out_stream *s = w->stream;
    if (s == nullptr) {  // closed: nothing to hand over to
        fail(w);
        return;
    }
    // The pending bytes sit in the lent buffer, so they are written before the next one is
    // requested. A short count raises error.
    if (s->write(s, w->fill) != w->fill) w->error = 1;
    const uint32_t size = s->buffer_size(s);
    w->buffer = s->get_buffer(s, size);
    w->fill = 0;
    if (w->buffer == nullptr) w->error = 1;
}

void attached_close(bit_writer *w) {
    out_stream *s = w->stream;
    if (s == nullptr) {
        w->buffer = nullptr;
        return;
    }
    if (w->fill != 0 && w->error == 0) (void)s->write(s, w->fill);
    w->fill = 0;
    if (w->on_close != nullptr) w->on_close(s);
    // With the stream forgotten, a second close neither writes nor calls on_close again.
    w->stream = nullptr;
    w->buffer = nullptr;
}

void mark(bit_writer *w, uint32_t code, void *info, uint8_t info_size) {
    if (out_stream *s = w->stream) s->mark(s, w->fill, code, info, info_size);
}

void attached_put_code(bit_writer *w, uint32_t code, void *info) {
    align(w);
    mark(w, code, info, 0);
    put_word32(w, code);
}

void no_close_hook(out_stream *) {}

// Room for one put of n bytes at fill: flushes first when needed, and
// refuses (raising error) a put that fits no buffer rather than overrun.
bool room_for_put(bit_writer *w, uint32_t n) {
    if (ensure_room(w, n) != 0) return false;
    // ensure_room returns 0 after a good flush whatever n is, so the size is checked here. With
    // capacity 1024, a put of 1024 fills the fresh buffer and one of 1025 fails.
    if (n > w->capacity) {
        fail(w);
        return false;
    }
    return true;
}

// Audio configuration.
void audio_put_code(bit_writer *w, uint32_t code, void *info) {
    align(w);
    mark(w, MARK_CODE, info, code_info_size);
    put_word32(w, code);
}

void audio_end_unit(bit_writer *w, unit_info *info) {
    align(w);
    // The slot's usual content called directly, so that it is inlined.
    if (w->flush == attached_flush)
        attached_flush(w);
    else
        writer_flush(w);
    // Every flush leaves fill at 0, so a unit's mark comes after its bytes were handed over and
    // carries offset 0.
    mark(w, MARK_UNIT_END, info, unit_info_size);
}

}  // namespace

void writer_reset(bit_writer *w) {
    w->buffer = nullptr;
    w->capacity = 0;
    w->stream = nullptr;
    w->put_code = detached_put_code;
    w->end_unit = detached_end_unit;
    w->close = detached_close;
    w->flush = detached_flush;
    w->on_close = nullptr;
    w->accumulator = 0;
    w->fill = 0;
    // 8 means no partial byte, which is what align tests; from 0, the first bit put would already
    // emit a byte.
    w->bits_free = 8;
    w->error = 0;
}

// The return value is 0 even on failure, so callers must look at error. Bytes still held from an
// earlier stream are dropped by the reset, not written.
int32_t writer_attach(bit_writer *w, out_stream *stream) {
    writer_reset(w);
    w->stream = stream;
    if (stream == nullptr) {
        w->error = 1;  // nowhere to write: refuse all output
    } else {
        const uint32_t size = stream->buffer_size(stream);
        w->buffer = stream->get_buffer(stream, size);
        if (w->buffer == nullptr) w->error = 1;
        w->capacity = stream->buffer_size(stream);
    }
    // end_unit keeps the detached slot from writer_reset, so on a plain writer it aligns but
    // neither flushes nor marks.
    w->put_code = attached_put_code;
    w->flush = attached_flush;
    w->close = attached_close;
    w->on_close = no_close_hook;
    return 0;
}

int32_t writer_attach_audio(bit_writer *w, out_stream *stream) {
    const int32_t result = writer_attach(w, stream);
    if (result == 0) {
        w->put_code = audio_put_code;
        w->end_unit = audio_end_unit;
        w->on_close = no_close_hook;
    }
    return 0;
}

void writer_flush(bit_writer *w) {
    if (w->flush != nullptr)
        w->flush(w);
    else
        detached_flush(w);
}

void writer_end_unit(bit_writer *w, unit_info *info) {
    if (w->end_unit != nullptr)
        w->end_unit(w, info);
    else
        detached_end_unit(w, info);
}

void writer_close(bit_writer *w) {
    if (w->close != nullptr)
        w->close(w);
    else
        detached_close(w);
}

void writer_put_code(bit_writer *w, uint32_t code, void *info) {
    if (w->put_code != nullptr)
        w->put_code(w, code, info);
    else
        detached_put_code(w, code, info);
}

// Once error is set the host is not called again. With capacity 100 and fill 90, 9 bytes fit but
// 10 cause a flush.
uint32_t ensure_room(bit_writer *w, uint32_t n) {
    if (w->error != 0) return w->error;
    // Strict, and in 64 bits so that no count can wrap the test.
    if (w->buffer != nullptr &&
        static_cast<uint64_t>(static_cast<uint32_t>(w->fill)) + n < w->capacity)
        return 0;
    writer_flush(w);
    return w->error;
}

void put_bytes(bit_writer *w, uint32_t n, const void *data) {
    uint8_t *out = writer_reserve(w, n);
    if (out == nullptr) return;
    // An empty put may come with null data, which memcpy does not accept even for zero bytes.
    if (n != 0) std::memcpy(out, data, n);
    writer_commit(w, n);
}

uint8_t *writer_reserve_flushing(bit_writer *w, uint32_t n) {
    if (!room_for_put(w, n)) return nullptr;
    return w->buffer + w->fill;
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void put_word32(bit_writer *w, uint32_t value) {
    if (!room_for_put(w, 4)) return;
    uint8_t *p = w->buffer + w->fill;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    w->fill += 4;
}

// The accumulator is not cleared between bytes; emit_byte's cast keeps just the last 8 bits.
void put_one_bit(bit_writer *w, uint32_t bit) {
    w->accumulator = (w->accumulator << 1) | (bit & 1u);
    if (--w->bits_free <= 0) emit_byte(w);
}

// Highest of the n bits first: value 5 with n 3 puts 1, 0, 1. The clamp keeps the shift below 32,
// and n of 0 or less puts nothing.
void put_bits(bit_writer *w, uint32_t value, int32_t n) {
    if (n > 32) n = 32;
    for (int32_t i = n - 1; i >= 0; --i) put_one_bit(w, value >> i);
}

void emit_byte(bit_writer *w) {
    if (w->error == 0) {
        // No room for the byte (detached, or a put just filled the buffer):
        // hand over first, so that the store always has a place.
        if (buffer_full(w)) writer_flush(w);
        if (w->error == 0) {
            // A flush can succeed and still leave no place, as with a capacity of 0.
            if (buffer_full(w)) {
                fail(w);
            } else {
                w->buffer[w->fill++] = static_cast<uint8_t>(w->accumulator);
                if (static_cast<uint32_t>(w->fill) == w->capacity) writer_flush(w);
            }
        }
    }
    // Done even when the byte was dropped, so that bit counting goes on from a byte boundary.
    w->bits_free = 8;
}

}  // namespace brevak
