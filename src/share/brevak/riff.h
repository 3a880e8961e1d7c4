/* SPDX-License-Identifier: MIT */
// The RIFF family in one place: the headers of plain WAV, WAVE_FORMAT_
// EXTENSIBLE WAV (RIFF, or RF64 past 4 GiB) and Sony Wave64, and the sizes
// each one states, one size helper per container. Header-only and free of
// the rest of the module: the command-line host compiles it in for its
// tone and its size patch, so the two cannot disagree with the module.
#pragma once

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
    static constexpr uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put_plain_format(p, f);
    store16(p, 0xFFFE);
    store16(p + 16, 22);
    store16(p + 18, f.valid_bits);
    store32(p + 20, f.mask);
    std::memcpy(p + 24, pcm_guid, sizeof pcm_guid);
}

inline void write_plain_header(uint8_t *h, const pcm_format &f, const plain_sizes &s) {
    std::memcpy(h, "RIFF", 4);
    store32(h + 4, s.riff);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    store32(h + 16, 16);
    put_plain_format(h + 20, f);
    std::memcpy(h + 36, "data", 4);
    store32(h + 40, s.data);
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
    store64(h + 16, s.riff);
    std::memcpy(h + 24, "wave", 4);
    std::memcpy(h + 28, tail, 12);
    std::memcpy(h + 40, "fmt ", 4);
    std::memcpy(h + 44, tail, 12);
    store64(h + 56, 24 + 40);
    put_extensible_format(h + 64, f);
    std::memcpy(h + 104, "data", 4);
    std::memcpy(h + 108, tail, 12);
    store64(h + 120, s.data);
}

}  // namespace brevak::riff
