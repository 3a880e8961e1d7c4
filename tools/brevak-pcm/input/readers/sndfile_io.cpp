// SPDX-License-Identifier: MIT
#include "input/readers/sndfile_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/io.h"
#include "base/text.h"
#include "brevak/byte_order.h"
#include "brevak/riff.h"

namespace brevak_tool {

using brevak::bytes::be32;
using brevak::bytes::le32;

std::mutex &sndfile_open_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// A file read forward from its head, as the chunk walker reads it.
struct forward_source {
    const read_at_fn &fetch;
    uint64_t size, at = 0;
    bool read(uint8_t *p, size_t n) {
        const bool ok = fetch(at, p, n);
        at += n;
        return ok;
    }
    bool skip(uint64_t n) {
        at += n;
        return at <= size;
    }
};

}  // namespace

read_at_fn file_bytes(const vio_file &v) {
    return [&v](uint64_t at, uint8_t *out, size_t n) {
        return at + n <= static_cast<uint64_t>(v.size) &&
               ::pread(v.fd, out, n, static_cast<off_t>(static_cast<uint64_t>(v.base) + at)) ==
                   static_cast<ssize_t>(n);
    };
}

std::vector<shown_id> shown_ids(const read_at_fn &read, uint64_t size) {
    forward_source src{read, size};
    uint8_t head[12];
    if (!src.read(head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    std::vector<shown_id> ids;
    if (std::memcmp(head, "BW64", 4) == 0)
        ids.push_back({0, {'R', 'F', '6', '4'}});
    else if (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0)
        return {};
    // As far as 32-bit sizes lead (RF64's data chunk states all ones), and
    // no further than a file of ordinary chunks has them.
    int chunks = 0;
    brevak::riff::walk_chunks(src, [&](const brevak::riff::chunk_header &c, auto &) -> int64_t {
        if (c.is("LIST")) ids.push_back({static_cast<int64_t>(src.at) - 8, {'J', 'U', 'N', 'K'}});
        return ++chunks < 4096 ? 0 : -1;
    });
    return ids;
}

namespace {

// Bytes `p` read from offset `at`, with the ids libsndfile is shown.
void show_ids(uint8_t *p, int64_t at, int64_t n, const std::vector<shown_id> &ids) {
    for (const shown_id &s : ids)
        for (int64_t i = std::max(s.at, at); i < s.at + 4 && i < at + n; ++i)
            p[i - at] = static_cast<uint8_t>(s.id[i - s.at]);
}

sf_count_t vio_length(void *user) { return static_cast<vio_file *>(user)->size; }
sf_count_t vio_seek(sf_count_t offset, int whence, void *user) {
    auto *f = static_cast<vio_file *>(user);
    if (whence == SEEK_SET) offset += f->base;
    if (whence == SEEK_END) {
        offset += f->base + f->size;
        whence = SEEK_SET;
    }
    const off_t at = ::lseek(f->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : at - f->base;
}
sf_count_t vio_read(void *ptr, sf_count_t count, void *user) {
    auto *f = static_cast<vio_file *>(user);
    auto *p = static_cast<uint8_t *>(ptr);
    const off_t at = f->ids.empty() ? -1 : ::lseek(f->fd, 0, SEEK_CUR) - f->base;
    sf_count_t have = 0;
    while (have < count) {
        const ssize_t n = ::read(f->fd, p + have, static_cast<size_t>(count - have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += n;
    }
    if (at >= 0) show_ids(p, at, have, f->ids);
    return have;
}

sf_count_t vio_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t vio_tell(void *user) {
    auto *f = static_cast<vio_file *>(user);
    const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    return at < 0 ? -1 : at - f->base;
}

// libsndfile over the first bytes of a pipe only, held in memory: a
// stream it does not recognise is refused before anything is copied (5 MB
// of random bytes reported a full TMPDIR instead of "not audio").
struct memory_view {
    const fd_input *in;
    sf_count_t size, at;
    std::vector<shown_id> ids;
};
sf_count_t mem_length(void *user) { return static_cast<memory_view *>(user)->size; }
sf_count_t mem_seek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<memory_view *>(user);
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : m->size + offset;
    if (to < 0) return -1;
    m->at = to;
    return to;
}
sf_count_t mem_read(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<memory_view *>(user);
    if (m->at >= m->size || count <= 0) return 0;
    auto *p = static_cast<uint8_t *>(ptr);
    const size_t n = m->in->copy_kept(static_cast<uint64_t>(m->at), p,
                                      static_cast<size_t>(std::min(count, m->size - m->at)));
    show_ids(p, m->at, static_cast<int64_t>(n), m->ids);
    m->at += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}
sf_count_t mem_tell(void *user) { return static_cast<memory_view *>(user)->at; }

}  // namespace

SF_VIRTUAL_IO file_io() { return {vio_length, vio_seek, vio_read, vio_write, vio_tell}; }

// The sample frames a container states, whoever decodes it: RIFF, RF64 and
// BW64 (the fact chunk's count, else the data chunk's whole blocks of PCM),
// AIFF and AIFF-C (COMM's count). None where it states no length (sizes 0
// or all ones, formats that keep no count). libsndfile reads what a cut
// file holds and says no more, so a cut is found here.
std::optional<uint64_t> stated_frames(const vio_file &v) {
    const read_at_fn bytes = file_bytes(v);
    forward_source src{bytes, static_cast<uint64_t>(v.size)};
    uint8_t head[12];
    if (!src.read(head, sizeof head)) return {};
    const bool riff = std::memcmp(head, "RIFF", 4) == 0, wide = std::memcmp(head, "RF64", 4) == 0 ||
                                                                 std::memcmp(head, "BW64", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!((riff || wide) && std::memcmp(head + 8, "WAVE", 4) == 0) && !aiff) return {};
    std::optional<uint64_t> comm, fact, data, wide_data;
    brevak::riff::format_chunk format;
    // Chunks as far as the file goes: a cut file may lose its last ones.
    brevak::riff::walk_chunks(
        src,
        [&](const brevak::riff::chunk_header &c, auto &in) -> int64_t {
            // The data chunk's header is all it takes: a file cut within
            // its first bytes still states the length it lost.
            if (!aiff && c.is("data")) {
                data = c.size == brevak::riff::unknown32 && wide_data ? *wide_data : c.size;
                return -1;
            }
            uint8_t b[28];
            const uint32_t body = std::min<uint32_t>(c.size, sizeof b);
            if (!in.read(b, body)) return -1;
            if (aiff && c.is("COMM") && c.size >= 18) {
                comm = be32(b + 2);
                return -1;
            }
            uint64_t wide_size = 0;
            if (!aiff && c.is("ds64") && brevak::riff::read_ds64_data_size(b, c.size, wide_size)) wide_data = wide_size;
            if (!aiff && c.is("fmt ") && c.size >= 16) (void)brevak::riff::read_format_chunk(b, 16, format);
            if (!aiff && c.is("fact") && c.size >= 4) fact = le32(b);
            return body;
        },
        aiff);
    if (comm) return comm;
    const uint16_t tag = format.tag, align = format.block_align;
    const bool pcm = tag == 1 || tag == 3 || tag == 0xFFFE;
    if (fact && !pcm && *fact != 0 && *fact != brevak::riff::unknown32) return fact;
    if (pcm && data && align != 0 && *data != 0 && *data != brevak::riff::unknown32) return *data / align;
    return {};
}

bool looks_like_audio(fd_input &in, const std::string &name, std::string &error) {
    uint8_t buf[4096];
    while (in.kept_bytes() < (64u << 10)) {  // enough for any header
        const long n = in.read(buf, sizeof buf);
        if (n < 0) {
            error = input_name(name) + ": read error: " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
    }
    const auto kept = [&in](uint64_t at, uint8_t *out, size_t n) { return in.copy_kept(at, out, n) == n; };
    memory_view view{&in, static_cast<sf_count_t>(in.kept_bytes()), 0, shown_ids(kept, in.kept_bytes())};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, vio_write, mem_tell};
    SF_INFO info{};
    const std::lock_guard<std::mutex> hold(sndfile_open_lock());
    SNDFILE *probe = sf_open_virtual(&io, SFM_READ, &info, &view);
    if (probe != nullptr) {
        sf_close(probe);
        return true;
    }
    const int code = sf_error(nullptr);
    if (code != SF_ERR_UNRECOGNISED_FORMAT) return true;  // a header cut by the probe: let the copy decide
    error = input_name(name) + ": cannot read as audio: " + sf_strerror(nullptr);
    return false;
}

// Copies a pipe, from its first byte, to an unlinked temporary file that
// libsndfile can seek in: FLAC and others cannot be decoded from a stream.
int spool(fd_input &in, const std::string &name, std::string &error, uint64_t most) {
    const char *env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string tmpl = dir + "/brevak-spool-XXXXXX";
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(tmpl.c_str());
    }
    const auto fail = [&](const char *what) {
        error = input_name(name) + ": cannot " + what + " a temporary copy in " + dir + ": " +
                std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    };
    if (fd < 0) return fail("make");
    const auto put = [&](const uint8_t *p, size_t n) {
        const int e = write_all(fd, p, n);
        errno = e;
        return e == 0;
    };
    // The kept bytes, their holes left as holes of the copy (zeros).
    size_t from = 0;
    for (const fd_input::hole &h : in.holes()) {
        if (!put(in.prefix().data() + from, h.at - from)) return fail("write");
        if (::lseek(fd, static_cast<off_t>(h.bytes), SEEK_CUR) < 0) return fail("write");
        from = h.at;
    }
    if (!put(in.prefix().data() + from, in.prefix().size() - from)) return fail("write");
    if (const off_t end = ::lseek(fd, 0, SEEK_CUR); end < 0 || ::ftruncate(fd, end) != 0) return fail("write");
    in.forget();
    std::vector<uint8_t> buf(block_bytes);
    uint64_t copied = 0;
    for (;;) {
        errno = 0;
        const long n = in.read(buf.data(), buf.size());
        if (n < 0) {
            error = input_name(name) + ": read error: " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        if (!put(buf.data(), static_cast<size_t>(n))) return fail("write");
        copied += static_cast<uint64_t>(n);
        if (copied >= most) break;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail("read");
    return fd;
}

}  // namespace brevak_tool
