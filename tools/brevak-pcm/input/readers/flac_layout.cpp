// SPDX-License-Identifier: MIT
#include "input/readers/flac_layout.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevak/byte_order.h"

namespace brevak_tool {
namespace {

using brevak::bytes::le32;

constexpr uint8_t vorbis_comment_block = 4;
constexpr const char mask_key[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";

// Where the "fLaC" marker is: 0, or past an ID3v2 tag.
bool flac_start(const read_at_fn &read, uint64_t &at) {
    uint8_t h[10];
    if (!read(0, h, 4)) return false;
    at = 0;
    if (std::memcmp(h, "ID3", 3) == 0) {
        if (!read(0, h, 10)) return false;
        at = 10 + (uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9]) +
             ((h[5] & 0x10) != 0 ? 10 : 0);
        if (!read(at, h, 4)) return false;
    }
    return std::memcmp(h, "fLaC", 4) == 0;
}

// The mask comment's value in a VORBIS_COMMENT block (little-endian
// lengths); empty when it has none.
std::string mask_comment(const std::vector<uint8_t> &b) {
    if (b.size() < 8) return {};
    uint64_t at = 4 + uint64_t{le32(b.data())};
    if (at + 4 > b.size()) return {};
    const uint32_t count = le32(b.data() + at);
    at += 4;
    const size_t key = sizeof mask_key - 1;
    for (uint32_t i = 0; i < count && at + 4 <= b.size(); ++i) {
        const uint32_t n = le32(b.data() + at);
        at += 4;
        if (at + n > b.size()) return {};
        const auto *c = reinterpret_cast<const char *>(b.data() + at);
        if (n > key && std::equal(mask_key, mask_key + key, c,
                                  [](char a, char x) { return a == std::toupper(static_cast<unsigned char>(x)); }))
            return std::string(c + key, n - key);
        at += n;
    }
    return {};
}

}  // namespace

channel_layout flac_default_layout(uint32_t channels) {
    static constexpr uint32_t masks[] = {FC,
                                         FL | FR,
                                         FL | FR | FC,
                                         FL | FR | BL | BR,
                                         FL | FR | FC | SL | SR,
                                         FL | FR | FC | LFE | SL | SR,
                                         FL | FR | FC | LFE | BC | SL | SR,
                                         FL | FR | FC | LFE | BL | BR | SL | SR};
    if (channels == 0 || channels > std::size(masks)) return {};
    return layout_from_mask(masks[channels - 1], channels);
}

stated_layout flac_layout(const read_at_fn &read, uint32_t channels) {
    uint64_t at = 0;
    if (!flac_start(read, at)) return {};
    at += 4;
    const stated_layout fallback{stated_layout::kind::layout, flac_default_layout(channels), {}};
    // Metadata blocks: a last-block flag, a 7-bit type and a 24-bit size.
    for (int guard = 0; guard < 1024; ++guard) {
        uint8_t h[4];
        if (!read(at, h, 4)) break;
        const uint32_t size = uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
        if ((h[0] & 0x7F) == vorbis_comment_block) {
            std::vector<uint8_t> body(size);
            if (!read(at + 4, body.data(), body.size())) break;
            const std::string value = mask_comment(body);
            if (value.empty()) break;
            char *end = nullptr;
            const unsigned long mask = std::strtoul(value.c_str(), &end, 0);
            if (end == value.c_str() || *end != '\0' || mask > 0x3FFFF)
                return {stated_layout::kind::unreadable, {},
                        "its WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment states " + value +
                            ", a mask the tool cannot read"};
            // 0 states no positions: FLAC's own order stands.
            if (mask == 0) break;
            if (static_cast<uint32_t>(std::popcount(mask)) != channels)
                return {stated_layout::kind::unreadable, {},
                        "its WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment states " + value + ", which does not name " +
                            std::to_string(channels) + " channels"};
            return {stated_layout::kind::layout, layout_from_mask(static_cast<uint32_t>(mask), channels), {}};
        }
        if ((h[0] & 0x80) != 0) break;
        at += 4 + uint64_t{size};
    }
    return fallback;
}

}  // namespace brevak_tool
