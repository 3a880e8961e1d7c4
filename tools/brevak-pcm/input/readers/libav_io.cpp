// SPDX-License-Identifier: MIT
#include "input/readers/libav_io.h"
#include "libav/libav_api.h"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevak_tool {
namespace {

const libav_api &av() { return *libav(); }

constexpr int io_buffer_bytes = 256 << 10;

}  // namespace

libav_io::~libav_io() {
    if (ctx_ != nullptr) {
        av().av_freep(&ctx_->buffer);
        av().avio_context_free(&ctx_);
    }
}

AVIOContext *libav_io::open(std::string &error) {
    if (in_.seekable()) {
        // A file is read in place from its start: what was kept is not needed.
        if (!in_.rewind()) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return nullptr;
        }
        in_.forget();
        kept_ = 0;
    } else {
        kept_ = in_.kept_bytes();
        if (kept_ == 0) in_.forget();
    }
    auto *buffer = static_cast<uint8_t *>(av().av_malloc(io_buffer_bytes));
    if (buffer != nullptr)
        ctx_ = av().avio_alloc_context(buffer, io_buffer_bytes, 0, this, read_packet, nullptr,
                                  in_.seekable() ? seek : nullptr);
    if (ctx_ == nullptr) {
        av().av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    ctx_->seekable = in_.seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    return ctx_;
}

int libav_io::read(uint8_t *buf, int size) {
    const auto want = static_cast<size_t>(size);
    if (at_ < kept_) {
        const size_t n = in_.copy_kept(at_, buf, std::min<uint64_t>(want, kept_ - at_));
        at_ += n;
        if (at_ >= kept_) in_.forget();  // handed on: a pipe keeps no more
        return static_cast<int>(n);
    }
    errno = 0;
    const long n = in_.read(buf, want);
    if (n < 0) {
        failure_ = std::string("read error: ") + std::strerror(errno);
        return AVERROR(errno != 0 ? errno : EIO);
    }
    if (n == 0) return AVERROR_EOF;
    at_ += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

int libav_io::read_packet(void *opaque, uint8_t *buf, int size) {
    return static_cast<libav_io *>(opaque)->read(buf, size);
}

int64_t libav_io::seek(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<libav_io *>(opaque);
    const auto size = static_cast<int64_t>(*self->in_.size());
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    int64_t to = offset;
    if (whence == SEEK_CUR) to += static_cast<int64_t>(self->at_);
    if (whence == SEEK_END) to += size;
    if (to < 0) return AVERROR(EINVAL);
    if (::lseek(self->in_.fd(), static_cast<off_t>(self->in_.start() + static_cast<uint64_t>(to)), SEEK_SET) < 0)
        return AVERROR(errno);
    self->at_ = static_cast<uint64_t>(to);
    return to;
}

}  // namespace brevak_tool
