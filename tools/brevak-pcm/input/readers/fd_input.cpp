// SPDX-License-Identifier: MIT
#include "input/readers/fd_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevak_tool {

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
        if (have % unit == 0) break;
    }
    if (keep_) prefix_.insert(prefix_.end(), p, p + have);
    pos_ += have;
    return static_cast<long>(have);
}

bool fd_input::skip(uint64_t n) {
    if (seekable()) {  // a file is read again from its start when handed on
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return false;
        pos_ += n;
        errno = 0;
        return pos_ <= *size_;
    }
    // Large runs from a pipe are dropped as they pass: a 200 MiB chunk
    // ahead of the format took 200 MiB of memory.
    constexpr uint64_t keep_at_most = 64 << 10;
    const bool hole_here = keep_ && n > keep_at_most;
    const bool was_keeping = keep_;
    if (hole_here) {
        holes_.push_back({prefix_.size(), n});
        keep_ = false;
    }
    uint8_t buf[4096];
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
        const long got = read(buf, want);
        if (got < 0 || static_cast<size_t>(got) < want) {
            if (got >= 0) errno = 0;
            keep_ = was_keeping;
            return false;
        }
        n -= want;
    }
    keep_ = was_keeping;
    return true;
}

uint64_t fd_input::kept_bytes() const {
    uint64_t n = prefix_.size();
    for (const hole &h : holes_) n += h.bytes;
    return n;
}

size_t fd_input::copy_kept(uint64_t offset, uint8_t *out, size_t n) const {
    size_t done = 0;
    uint64_t logical = 0;  // where prefix_[from] lies in the kept stream
    size_t from = 0;
    const auto take = [&](uint64_t span_start, uint64_t span_bytes, const uint8_t *bytes) {
        const uint64_t end = span_start + span_bytes;
        while (done < n && offset + done >= span_start && offset + done < end) {
            const uint64_t in_span = offset + done - span_start;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, span_bytes - in_span));
            if (bytes != nullptr)
                std::memcpy(out + done, bytes + in_span, k);
            else
                std::memset(out + done, 0, k);
            done += k;
        }
    };
    for (const hole &h : holes_) {
        take(logical, h.at - from, prefix_.data() + from);
        logical += h.at - from;
        take(logical, h.bytes, nullptr);
        logical += h.bytes;
        from = h.at;
    }
    take(logical, prefix_.size() - from, prefix_.data() + from);
    return done;
}

void fd_input::forget() {
    keep_ = false;
    std::vector<uint8_t>().swap(prefix_);
    holes_.clear();
}

bool fd_input::rewind() {
    if (!seekable() || ::lseek(fd_, static_cast<off_t>(start_), SEEK_SET) < 0) return false;
    pos_ = 0;
    return true;
}

}  // namespace brevak_tool
