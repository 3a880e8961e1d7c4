/* SPDX-License-Identifier: MIT */
// The writer that fills buffers lent by the host's out_stream.
//
// Its behaviour is a configuration: five operation slots that writer_reset
// (detached), writer_attach (plain attached) and writer_attach_audio (audio)
// fill in turn, each building on the one before. The byte-level puts are
// called directly; end_unit and close go through the slots.
#pragma once

#include <cstdint>

#include "brevak_pcm.h"

namespace brevak {

struct bit_writer {
    uint8_t *buffer;     // current host buffer; null when none is held
    uint32_t capacity;   // usable bytes per buffer, read once at attach
    out_stream *stream;  // attached stream; null when none
    void (*put_code)(bit_writer *w, uint32_t code, void *info);
    void (*end_unit)(bit_writer *w, unit_info *info);
    void (*close)(bit_writer *w);
    void (*flush)(bit_writer *w);
    void (*on_close)(out_stream *stream);
    uint32_t accumulator;  // bits shift in at the low end
    int32_t fill;          // bytes written into the current buffer
    int32_t bits_free;     // 1..8 bits still free in the byte being built
    uint32_t error;        // sticky: 1 once output has failed; fill is then 0
};

void writer_reset(bit_writer *w);
int32_t writer_attach(bit_writer *w, out_stream *stream);
int32_t writer_attach_audio(bit_writer *w, out_stream *stream);

// Returns the error flag: 0 when n bytes may be stored at fill. Flushes
// first when they would reach the buffer's end (a put never ends a buffer).
uint32_t ensure_room(bit_writer *w, uint32_t n);

void put_bytes(bit_writer *w, uint32_t n, const void *data);
// Room for a put of n bytes straight into the host's buffer, with
// put_bytes's room test: the n writable bytes at fill, or null when the
// writer has failed or no buffer could hold them (error is then set).
// Nothing is counted until writer_commit of the same n; no other writer
// call may come between the two.
inline uint8_t *writer_reserve(bit_writer *w, uint32_t n);
uint8_t *writer_reserve_flushing(bit_writer *w, uint32_t n);
// writer_reserve without its flush: null, and nothing done, where that
// would have to hand the buffer over first (or has failed).
inline uint8_t *writer_reserve_in_place(bit_writer *w, uint32_t n);
inline void writer_commit(bit_writer *w, uint32_t n) { w->fill += static_cast<int32_t>(n); }
// Bit-level writing and codes: part of the writer's contract and tested,
// though no output form uses them today (every form writes whole bytes).
void put_word32(bit_writer *w, uint32_t value);
void put_bits(bit_writer *w, uint32_t value, int32_t n);
void put_one_bit(bit_writer *w, uint32_t bit);
void emit_byte(bit_writer *w);
inline void align(bit_writer *w) {
    if (w->bits_free != 8) put_bits(w, 0, w->bits_free);
}

// Slot dispatch. A writer that was never configured (all zero) behaves
// as a detached one instead of calling through a null slot.
void writer_flush(bit_writer *w);
void writer_end_unit(bit_writer *w, unit_info *info);
void writer_close(bit_writer *w);
void writer_put_code(bit_writer *w, uint32_t code, void *info);

// Inline for the encoder's frame loop: when the bytes fit before the
// buffer's end, ensure_room would only have said yes.
inline uint8_t *writer_reserve(bit_writer *w, uint32_t n) {
    if (w->error == 0 && w->buffer != nullptr &&
        static_cast<uint64_t>(static_cast<uint32_t>(w->fill)) + n < w->capacity)
        return w->buffer + w->fill;
    return writer_reserve_flushing(w, n);
}

// The same test, written out again: built on a shared one, writer_reserve
// came out with its branches laid out anew, and the WAV forms' piece loop
// measured a few per cent slower.
inline uint8_t *writer_reserve_in_place(bit_writer *w, uint32_t n) {
    if (w->error == 0 && w->buffer != nullptr &&
        static_cast<uint64_t>(static_cast<uint32_t>(w->fill)) + n < w->capacity)
        return w->buffer + w->fill;
    return nullptr;
}

}  // namespace brevak
