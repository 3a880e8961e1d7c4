// SPDX-License-Identifier: MIT
// The WAV forms' records: a header unit, then the PCM in pieces.
#include "encoder/forms/wav.h"

#include <algorithm>

#include "check/messages.h"
#include "encoder/audio_object.h"
#include "encoder/forms/form.h"
#include "brevak/riff.h"

namespace brevak {
namespace {

constexpr uint32_t piece_bytes = wav_facts.piece_bytes;
static_assert(wav_extensible_facts.piece_bytes == piece_bytes && wave64_facts.piece_bytes == piece_bytes);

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

riff::pcm_format format_of(const audio_object *o) {
    return riff::format_for(o->channels, o->sample_rate, o->quantization, o->channel_mask);
}

uint64_t data_bytes(const audio_object *o) {
    return static_cast<uint64_t>(o->sample_count) * static_cast<uint32_t>(o->sample_bytes);
}

void send_unit(audio_object *o, const uint8_t *header, uint32_t n) {
    put_bytes(o->writer, n, header);
    unit_info info{};
    info.size = n;
    writer_end_unit(o->writer, &info);
    o->header_written = 1;
}

void send_plain_header(audio_object *o) {
    uint8_t h[riff::plain_header_bytes];
    riff::write_plain_header(h, format_of(o), riff::plain_sizes_for(data_bytes(o)));
    send_unit(o, h, sizeof h);
}

void send_extensible_header(audio_object *o) {
    uint8_t h[riff::extensible_header_bytes];
    const bool known = o->sample_count != BREVAK_SAMPLE_COUNT_UNKNOWN;
    riff::write_extensible_header(h, format_of(o),
                                  riff::extensible_sizes_for(data_bytes(o), o->sample_count, known));
    send_unit(o, h, sizeof h);
}

void send_wave64_header(audio_object *o) {
    uint8_t h[riff::wave64_header_bytes];
    const bool known = o->sample_count != BREVAK_SAMPLE_COUNT_UNKNOWN;
    riff::write_wave64_header(h, format_of(o), riff::wave64_sizes_for(data_bytes(o), known));
    send_unit(o, h, sizeof h);
}

// A piece of 20-bit samples in 24-bit containers: every sample's low byte
// keeps its high nibble only. `phase` is the stream's bytes so far, mod 3,
// so that samples may straddle pieces and calls.
void put_twenty_bit(audio_object *o, const uint8_t *data, uint32_t n) {
    uint8_t *out = writer_reserve(o->writer, n);
    if (out == nullptr) return;
    uint32_t phase = o->wav_phase;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = phase == 0 ? static_cast<uint8_t>(data[i] & 0xF0) : data[i];
        phase = phase == 2 ? 0 : phase + 1;
    }
    o->wav_phase = phase;
    writer_commit(o->writer, n);
}

int32_t wav_put_bytes(audio_object *o, const uint8_t *data, uint32_t n) {
    if (o->header_written == 0 && n != 0) o->form->send_header(o);

    const bool twenty = o->quantization == 1;
    uint32_t remaining = n;
    do {
        const uint32_t piece = std::min(remaining, piece_bytes);
        prefetch_ahead(data, piece, remaining);
        if (twenty && piece != 0)
            put_twenty_bit(o, data, piece);
        else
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

const output_form wav_form{.facts = &wav_facts,
                           .send_header = send_plain_header,
                           .packer = nullptr,
                           .put_bytes = wav_put_bytes};
const output_form wav_extensible_form{.facts = &wav_extensible_facts,
                                      .send_header = send_extensible_header,
                                      .packer = nullptr,
                                      .put_bytes = wav_put_bytes};
const output_form wave64_form{.facts = &wave64_facts,
                              .send_header = send_wave64_header,
                              .packer = nullptr,
                              .put_bytes = wav_put_bytes};

}  // namespace brevak
