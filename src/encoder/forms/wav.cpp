// SPDX-License-Identifier: MIT
// The WAV form's record: a 44-byte RIFF/WAVE header, then the PCM
// unchanged in pieces.
#include "encoder/forms/wav.h"

#include <algorithm>

#include "check/messages.h"
#include "encoder/audio_object.h"
#include "encoder/forms/form.h"

namespace brevak {
namespace {

constexpr uint32_t header_bytes = 44;
constexpr uint32_t piece_bytes = wav_facts.piece_bytes;
// Readers take an all-ones size as "length unknown, read to the end".
constexpr uint32_t unknown_size = 0xFFFFFFFFu;

// Asks for the host's bytes 4 KiB ahead of a piece, within the call's
// data. The host calls between pieces, and memcpy's habit of loading a
// block's end first, keep the hardware prefetcher behind the stream.
// Always inlined: g++ would otherwise split it off, find the part free of
// side effects and drop its calls.
__attribute__((always_inline)) inline void prefetch_ahead(const uint8_t *data, uint32_t piece,
                                                          uint32_t left) {
    constexpr uint32_t distance = 4096;
    if (left < distance + piece) return;
    for (uint32_t at = 0; at < piece; at += 64) __builtin_prefetch(data + distance + at);
}

void store16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void store32(uint8_t *p, uint32_t v) {
    store16(p, v);
    store16(p + 2, v >> 16);
}

void send_header(audio_object *o) {
    const auto block = static_cast<uint32_t>(o->sample_bytes);
    const uint32_t bits = wav_facts.layouts[o->quantization].out_bits;
    const uint64_t data_size = static_cast<uint64_t>(o->sample_count) * block;
    const bool fits = data_size + 36 <= unknown_size;

    uint8_t h[header_bytes];
    std::copy_n("RIFF", 4, h);
    store32(h + 4, fits ? static_cast<uint32_t>(data_size + 36) : unknown_size);
    std::copy_n("WAVEfmt ", 8, h + 8);
    store32(h + 16, 16);
    store16(h + 20, 1);
    store16(h + 22, o->channels);
    store32(h + 24, o->sample_rate);
    store32(h + 28, o->sample_rate * block);
    store16(h + 32, block);
    store16(h + 34, bits);
    std::copy_n("data", 4, h + 36);
    store32(h + 40, fits ? static_cast<uint32_t>(data_size) : unknown_size);

    put_bytes(o->writer, header_bytes, h);
    unit_info info{};
    info.size = header_bytes;
    writer_end_unit(o->writer, &info);
    o->header_written = 1;
}

int32_t wav_put_bytes(audio_object *o, const uint8_t *data, uint32_t n) {
    if (o->header_written == 0 && n != 0) send_header(o);

    uint32_t remaining = n;
    do {
        const uint32_t piece = std::min(remaining, piece_bytes);
        prefetch_ahead(data, piece, remaining);
        put_bytes(o->writer, piece, data);
        unit_info info{};
        info.size = remaining;  // the call's bytes still to go, this piece included
        writer_end_unit(o->writer, &info);
        if (piece != 0) data += piece;
        remaining -= piece;
    } while (remaining != 0);

    if (o->writer->error != 0) {
        report(o, text(msg::write_current));
        return BREVAK_FAILED;
    }
    return BREVAK_OK;
}

}  // namespace

const output_form wav_form{
    .facts = &wav_facts, .send_header = send_header, .packer = nullptr, .put_bytes = wav_put_bytes};

}  // namespace brevak
