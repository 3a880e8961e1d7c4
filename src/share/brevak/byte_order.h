/* SPDX-License-Identifier: MIT */
// Integers of file headers: little-endian (the RIFF family) and big-endian
// (AIFF, CAF), read from bytes whatever the machine's own order.
#pragma once

#include <cstdint>

namespace brevak::bytes {

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t *p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[0]) << 24;
}

}  // namespace brevak::bytes
