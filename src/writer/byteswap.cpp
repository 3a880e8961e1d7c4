#include "writer/byteswap.h"

namespace brevak {

void copy_swapped16(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
    }
    if ((n & 1u) != 0) dst[n - 1] = src[n - 1];
}

}  // namespace brevak
