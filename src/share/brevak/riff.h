/* SPDX-License-Identifier: MIT */
// The RIFF family in one place: the headers of plain WAV, WAVE_FORMAT_
// EXTENSIBLE WAV (RIFF, or RF64 past 4 GiB) and Sony Wave64, the sizes
// each one states (one size helper per container, and the offsets where a
// finished file's sizes are patched), and the reading side: one chunk
// walker and one `fmt ` parser. Header-only and free of the rest of the
// module: the command-line host compiles it in for its tone, its size patch
// and its readers, so none of them can disagree with the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brevak::riff {

inline constexpr uint32_t plain_header_bytes = 44;
inline constexpr uint32_t extensible_header_bytes = 104;
inline constexpr uint32_t wave64_header_bytes = 128;
// Readers take an all-ones 32-bit size as "length unknown, read to the end".
inline constexpr uint32_t unknown32 = 0xFFFFFFFFu;
// What Wave64 writers that cannot seek back announce.
inline constexpr uint64_t unknown_wave64_riff = UINT64_MAX;
inline constexpr uint64_t unknown_wave64_data = 0x7FFFFFFFFFFFFFFFull;

// The samples a header describes.
struct pcm_format {
    uint32_t channels;
    uint32_t rate;
    uint32_t container_bits;  // 16 or 24
    uint32_t valid_bits;      // 16, 20 or 24
    uint32_t mask;            // WAVE_FORMAT_EXTENSIBLE channel mask
    uint32_t block_align() const { return channels * container_bits / 8; }
};

// The format of the module's quantization (0: 16 bits, 1: 20 bits in
// 24-bit containers, 2: 24 bits).
constexpr pcm_format format_for(uint32_t channels, uint32_t rate, uint32_t quantization, uint32_t mask) {
    return {.channels = channels,
            .rate = rate,
            .container_bits = quantization == 0 ? 16u : 24u,
            .valid_bits = quantization == 1 ? 20u : quantization == 0 ? 16u : 24u,
            .mask = mask};
}

// The default mask for a channel count: FC; FL FR; 3.0; quad; 5.0; 5.1;
// 6.1; 7.1. 0 ("no positions") above 8.
constexpr uint32_t default_mask(uint32_t channels) {
    constexpr uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

// A mask names at most the 18 positions WAVE_FORMAT_EXTENSIBLE defines,
// one per channel; 0 names none, which is valid too.
constexpr bool mask_fits(uint32_t mask, uint32_t channels) {
    if (mask == 0) return true;
    if ((mask >> 18) != 0) return false;
    uint32_t bits = 0;
    for (uint32_t m = mask; m != 0; m &= m - 1) ++bits;
    return bits == channels;
}

// ---------------------------------------------------------------- sizes

// Where a finished file's sizes stand, to be patched once the length is
// known: plain WAV's 32-bit RIFF and data sizes, Wave64's 64-bit ones.
// (The extensible header is written again whole: it may become RF64.)
inline constexpr uint32_t plain_riff_size_at = 4, plain_data_size_at = 40;
inline constexpr uint32_t wave64_riff_size_at = 16, wave64_data_size_at = 120;

// Plain WAV: RIFF size = data + 36; sizes that do not fit say "unknown".
struct plain_sizes {
    uint32_t riff, data;
};
// Whether plain RIFF can state `data_bytes` of samples.
constexpr bool fits_plain(uint64_t data_bytes) { return data_bytes <= unknown32 - 36; }

constexpr plain_sizes plain_sizes_for(uint64_t data_bytes, bool known = true) {
    if (!known || !fits_plain(data_bytes)) return {unknown32, unknown32};
    return {static_cast<uint32_t>(data_bytes + 36), static_cast<uint32_t>(data_bytes)};
}

// Extensible WAV: RIFF size = data + 96. Past 32 bits the file is RF64:
// both 32-bit sizes all ones, the real ones in the ds64 chunk. An unknown
// length is RIFF with both sizes all ones.
struct extensible_sizes {
    bool rf64;
    uint32_t riff32, data32;
    uint64_t riff64, data64, frames;  // ds64's, when rf64
};
constexpr extensible_sizes extensible_sizes_for(uint64_t data_bytes, uint64_t frames, bool known = true) {
    if (!known) return {false, unknown32, unknown32, 0, 0, 0};
    const uint64_t riff = data_bytes + (extensible_header_bytes - 8);
    if (riff > unknown32) return {true, unknown32, unknown32, riff, data_bytes, frames};
    return {false, static_cast<uint32_t>(riff), static_cast<uint32_t>(data_bytes), 0, 0, 0};
}

// Wave64: the riff chunk is the whole file, the data chunk its 24-byte
// header and the samples.
struct wave64_sizes {
    uint64_t riff, data;
};
constexpr wave64_sizes wave64_sizes_for(uint64_t data_bytes, bool known = true) {
    if (!known) return {unknown_wave64_riff, unknown_wave64_data};
    return {wave64_header_bytes + data_bytes, 24 + data_bytes};
}

// ---------------------------------------------------------------- headers

// The KSDATAFORMAT_SUBTYPE GUIDs of WAVE_FORMAT_EXTENSIBLE: the format tag
// in their first two bytes (1 PCM, 3 float), then this tail.
inline constexpr uint8_t subformat_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline void store16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t *p, uint32_t v) {
    store16(p, v);
    store16(p + 2, v >> 16);
}
inline void store64(uint8_t *p, uint64_t v) {
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The 16-byte body of a plain PCM `fmt ` chunk.
inline void put_plain_format(uint8_t *p, const pcm_format &f) {
    store16(p, 1);
    store16(p + 2, f.channels);
    store32(p + 4, f.rate);
    store32(p + 8, f.rate * f.block_align());
    store16(p + 12, f.block_align());
    store16(p + 14, f.container_bits);
}

// The 40-byte WAVE_FORMAT_EXTENSIBLE body: the plain one with tag 0xFFFE,
// then cbSize 22, the valid bits, the mask and the PCM sub-format GUID.
inline void put_extensible_format(uint8_t *p, const pcm_format &f) {
    put_plain_format(p, f);
    store16(p, 0xFFFE);
    store16(p + 16, 22);
    store16(p + 18, f.valid_bits);
    store32(p + 20, f.mask);
    store16(p + 24, 1);  // the sub-format: PCM
    std::memcpy(p + 26, subformat_guid_tail, sizeof subformat_guid_tail);
}

inline void write_plain_header(uint8_t *h, const pcm_format &f, const plain_sizes &s) {
    std::memcpy(h, "RIFF", 4);
    store32(h + plain_riff_size_at, s.riff);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    store32(h + 16, 16);
    put_plain_format(h + 20, f);
    std::memcpy(h + 36, "data", 4);
    store32(h + plain_data_size_at, s.data);
}

// RIFF (or RF64), WAVE, a 28-byte JUNK (or ds64) chunk, `fmt `, `data`.
inline void write_extensible_header(uint8_t *h, const pcm_format &f, const extensible_sizes &s) {
    std::memcpy(h, s.rf64 ? "RF64" : "RIFF", 4);
    store32(h + 4, s.riff32);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, s.rf64 ? "ds64" : "JUNK", 4);
    store32(h + 16, 28);
    std::memset(h + 20, 0, 28);
    if (s.rf64) {
        store64(h + 20, s.riff64);
        store64(h + 28, s.data64);
        store64(h + 36, s.frames);
    }
    std::memcpy(h + 48, "fmt ", 4);
    store32(h + 52, 40);
    put_extensible_format(h + 56, f);
    std::memcpy(h + 96, "data", 4);
    store32(h + 100, s.data32);
}

// The riff, wave, `fmt ` and data GUIDs, 64-bit sizes, 8-byte alignment.
inline void write_wave64_header(uint8_t *h, const pcm_format &f, const wave64_sizes &s) {
    static constexpr uint8_t riff_guid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    // wave, `fmt ` and data share their tail.
    static constexpr uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                         0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    std::memcpy(h, riff_guid, 16);
    store64(h + wave64_riff_size_at, s.riff);
    std::memcpy(h + 24, "wave", 4);
    std::memcpy(h + 28, tail, 12);
    std::memcpy(h + 40, "fmt ", 4);
    std::memcpy(h + 44, tail, 12);
    store64(h + 56, 24 + 40);
    put_extensible_format(h + 64, f);
    std::memcpy(h + 104, "data", 4);
    std::memcpy(h + 108, tail, 12);
    store64(h + wave64_data_size_at, s.data);
}

// ---------------------------------------------------------------- reading

// A chunk's header: its id and the size of its body, which is followed by
// a pad byte when odd. RIFF's sizes are little-endian, AIFF's (the same
// chunk structure) big-endian.
struct chunk_header {
    uint8_t id[4];
    uint32_t size;
    bool is(const char *name) const { return std::memcmp(id, name, 4) == 0; }
    uint64_t padded_size() const { return uint64_t{size} + (size & 1); }
};
inline constexpr uint32_t chunk_header_bytes = 8;

inline chunk_header read_chunk_header(const uint8_t *p, bool big_endian = false) {
    chunk_header h{};
    std::memcpy(h.id, p, 4);
    h.size = big_endian ? uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7]
                        : uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    return h;
}

// The chunks that follow a file's 12-byte head, in order. `src.read(p, n)`
// reads the next n bytes and `src.skip(n)` passes n, each false where the
// file ends or fails. For each chunk `visit(header, src)` reads what it
// needs of the body and returns the bytes it read, or a negative number
// to stop the walk; the walker passes the rest and the pad. Returns true
// when `visit` stopped it, false when the file ended first.
template <typename Source, typename Visit>
bool walk_chunks(Source &src, Visit &&visit, bool big_endian = false) {
    for (;;) {
        uint8_t raw[chunk_header_bytes];
        if (!src.read(raw, sizeof raw)) return false;
        const chunk_header h = read_chunk_header(raw, big_endian);
        const int64_t used = visit(h, src);
        if (used < 0) return true;
        const uint64_t rest = h.padded_size() - static_cast<uint64_t>(used);
        if (rest != 0 && !src.skip(rest)) return false;
    }
}

// A `fmt ` body as read: WAVE_FORMAT_EXTENSIBLE's tag is its sub-format's.
struct format_chunk {
    uint16_t tag = 0;  // 1 PCM, 3 float; others are other encodings
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    bool extensible = false;
    uint16_t valid_bits = 0;  // extensible only; 0 otherwise
    uint32_t mask = 0;        // extensible only
};

enum class format_read { ok, too_short, unknown_subformat };

// Parses `size` bytes of a `fmt ` body (16 at least; 40 for extensible).
inline format_read read_format_chunk(const uint8_t *b, uint32_t size, format_chunk &f) {
    const auto le16 = [b](uint32_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    const auto le32 = [&](uint32_t at) { return uint32_t{le16(at)} | uint32_t{le16(at + 2)} << 16; };
    if (size < 16) return format_read::too_short;
    f = {};
    f.tag = le16(0);
    f.channels = le16(2);
    f.rate = le32(4);
    f.block_align = le16(12);
    f.bits = le16(14);
    if (f.tag != 0xFFFE) return format_read::ok;
    if (size < 40 || std::memcmp(b + 26, subformat_guid_tail, sizeof subformat_guid_tail) != 0)
        return format_read::unknown_subformat;
    f.extensible = true;
    f.valid_bits = le16(18);
    f.mask = le32(20);
    f.tag = le16(24);
    return format_read::ok;
}

// The data size an RF64 file's ds64 body states (`size` bytes of it, at
// least its three sizes).
inline bool read_ds64_data_size(const uint8_t *b, uint32_t size, uint64_t &data) {
    if (size < 24) return false;
    data = 0;
    for (int i = 7; i >= 0; --i) data = data << 8 | b[8 + i];
    return true;
}

}  // namespace brevak::riff
