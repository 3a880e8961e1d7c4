// SPDX-License-Identifier: MIT
#include "fd_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brevak_tool {

// Reads a descriptor forward, counting pos_ from where it started and, while keep_ is set,
// recording the bytes in prefix_ so that they can be replayed. Long runs skipped from a pipe
// become entries in holes_, which copy_kept() merges back as zeros. Only a regular file with a
// readable offset gets a size_, and that alone lets skip() and rewind() seek. A start beyond the
// end of the file gives size 0.
fd_input::fd_input(int fd, bool owns) : fd_(fd), owns_(owns) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here >= 0) {
            start_ = static_cast<uint64_t>(here);
            const auto total = static_cast<uint64_t>(st.st_size);
            size_ = total > start_ ? total - start_ : 0;
        }
    }
}

fd_input::~fd_input() {
    if (owns_) ::close(fd_);
}

long fd_input::read(void *buf, size_t n) {
    auto *p = static_cast<uint8_t *>(buf);
    size_t have = 0;
    while (have < n) {
        const ssize_t got = ::read(fd_, p + have, n - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    if (keep_) prefix_.insert(prefix_.end(), p, p + have);
    pos_ += have;
    return static_cast<long>(have);
}

long fd_input::read_some(void *buf, size_t n, size_t unit, bool &end) {
    auto *p = static_cast<uint8_t *>(buf);
    size_t have = 0;
    end = false;
    while (have < n) {
        const ssize_t got = ::read(fd_, p + have, n - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) {
            end = true;
            break;
        }
        have += static_cast<size_t>(got);
        // Stops at the first whole piece instead of waiting for `n`. With unit 4, a read of 6
        // bytes goes on until the total is a multiple of 4. `n` should be a multiple too, or a
        // full buffer can end in a partial piece.
        if (have % unit == 0) break;
    }
    if (keep_) prefix_.insert(prefix_.end(), p, p + have);
    pos_ += have;
    return static_cast<long>(have);
}

bool fd_input::skip(uint64_t n) {
    if (seekable() && !keep_) {
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return false;
        pos_ += n;
        errno = 0;
        return pos_ <= *size_;
    }
    uint8_t buf[4096];
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
        const long got = read(buf, want);
        if (got < 0) return false;
        if (static_cast<size_t>(got) < want) {
            errno = 0;
            return false;
        }
        n -= want;
    }
    return true;
}

void fd_input::forget() {
    keep_ = false;
    std::vector<uint8_t>().swap(prefix_);
}

bool fd_input::rewind() {
    // Returns to start_, not 0, because the descriptor may have come with part of the file already
    // read.
    if (!seekable() || ::lseek(fd_, static_cast<off_t>(start_), SEEK_SET) < 0) return false;
    pos_ = 0;
    return true;
}

}  // namespace brevak_tool
