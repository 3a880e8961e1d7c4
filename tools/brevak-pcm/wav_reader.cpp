// SPDX-License-Identifier: MIT
#include "wav_reader.h"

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
    if (!seekable() || ::lseek(fd_, static_cast<off_t>(start_), SEEK_SET) < 0) return false;
    pos_ = 0;
    return true;
}

namespace {

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The tail of the KSDATAFORMAT_SUBTYPE GUIDs, after the format tag.
constexpr uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string read_failure(const char *what) {
    return errno != 0 ? std::string("cannot read its ") + what + ": " + std::strerror(errno)
                      : std::string("it ends inside its ") + what;
}

}  // namespace

wav_parse parse_wav(fd_input &in, wav_format &format, std::string &why) {
    uint8_t head[12];
    errno = 0;
    const long got = in.read(head, sizeof head);
    if (got < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return wav_parse::broken;
    }
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return wav_parse::other;

    bool have_format = false;
    for (;;) {
        uint8_t chunk[8];
        errno = 0;
        const long n = in.read(chunk, sizeof chunk);
        if (n < 0) {
            why = read_failure("header");
            return wav_parse::broken;
        }
        if (n < 8) {
            why = "it has no data chunk";
            return wav_parse::broken;
        }
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                why = "its format chunk has " + std::to_string(size) + " bytes";
                return wav_parse::broken;
            }
            if (size > 1024) return wav_parse::other;  // no format of ours is that long
            uint8_t body[1024];
            errno = 0;
            if (in.read(body, size) != static_cast<long>(size) || ((size & 1) != 0 && !in.skip(1))) {
                why = read_failure("format chunk");
                return wav_parse::broken;
            }
            uint16_t tag = le16(body);
            format.channels = le16(body + 2);
            format.rate = le32(body + 4);
            const uint32_t align = le16(body + 12);
            format.bits = le16(body + 14);
            format.mask.reset();
            if (tag == 0xFFFE) {
                if (size < 40 || std::memcmp(body + 26, guid_tail, sizeof guid_tail) != 0)
                    return wav_parse::other;
                format.mask = le32(body + 20);
                tag = le16(body + 24);
            }
            if (tag == 1)
                format.is_float = false;
            else if (tag == 3)
                format.is_float = true;
            else
                return wav_parse::other;
            const bool sizes = format.is_float ? format.bits == 32 || format.bits == 64
                                               : format.bits == 16 || format.bits == 24 ||
                                                     format.bits == 32;
            if (!sizes || format.channels == 0 || format.rate == 0 ||
                align != format.frame_bytes())
                return wav_parse::other;
            have_format = true;
            in.forget();  // ours from here on: nothing is handed on any more
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                why = "its data chunk comes before its format chunk";
                return wav_parse::broken;
            }
            // 0 and all ones are what writers that cannot seek back announce.
            if (size == 0 || size == 0xFFFFFFFFu)
                format.data_size.reset();
            else
                format.data_size = size;
            return wav_parse::ok;
        } else {
            errno = 0;
            if (!in.skip(uint64_t{size} + (size & 1))) {
                if (errno != 0) {
                    why = read_failure("header");
                    return wav_parse::broken;
                }
                why = "it has no data chunk";
                return wav_parse::broken;
            }
        }
    }
}

}  // namespace brevak_tool
