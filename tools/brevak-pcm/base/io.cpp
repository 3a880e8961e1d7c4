// SPDX-License-Identifier: MIT
#include "base/io.h"

#include <unistd.h>

#include <cerrno>

namespace brevak_tool {

int write_all(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            return e;
        }
        if (w == 0) return EIO;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace brevak_tool
