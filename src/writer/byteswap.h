// Copies n bytes (n even) from src to dst with the two bytes of every
// 16-bit pair exchanged. src and dst must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevak {

void copy_swapped16(uint8_t *dst, const uint8_t *src, size_t n);

}  // namespace brevak
