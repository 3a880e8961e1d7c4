// SPDX-License-Identifier: MIT
#include "output/unit_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/io.h"
#include "base/text.h"
#include "module/host_callbacks.h"
#include "output/unit_index.h"

namespace brevak_tool {

unit_sink::unit_sink(int fd, std::string display, index_writer *index, bool skip_first_unit)
    : fd_(fd),
      display_(std::move(display)),
      index_(index),
      buffer_(static_cast<uint8_t *>(std::aligned_alloc(4096, sink_buffer_bytes))),
      skip_first_unit_(skip_first_unit) {
    if (buffer_ == nullptr) throw std::bad_alloc();
    base_.get_buffer = &unit_sink::get_buffer;
    base_.write = &unit_sink::write;
    base_.buffer_size = &unit_sink::buffer_size;
    base_.mark = &unit_sink::mark;
}

unit_sink::~unit_sink() { std::free(buffer_); }

unit_sink &unit_sink::self(out_stream *s) {
    // `base_` is the first member of a standard-layout record.
    return *reinterpret_cast<unit_sink *>(s);
}

bool unit_sink::flush(bool all) {
    if (errno_ != 0) return false;
    if (consumer_ != nullptr) {
        // Units went to the consumer at their marks: drop those, keep the
        // one under way (and the prefix a buffer was lent after).
        const auto n = static_cast<size_t>(unit_start_ - flushed_);
        std::memmove(buffer_, buffer_ + n, fill_ + (prefix_pending_ ? prefix_.size() : 0) - n);
        flushed_ += n;
        fill_ -= n;
        return true;
    }
    // Before the end, only whole pages of the output go: a write that ends
    // inside a page makes the next one start there, and that page may be
    // under writeback already. The rest moves to the front.
    constexpr uint64_t page = 4096;
    const uint64_t end = flushed_ + fill_;
    const size_t n = all ? fill_ : static_cast<size_t>(end / page * page - flushed_);
    if (n == 0) return true;
    const int e = write_all(fd_, buffer_, n);
    if (e != 0) {
        // The cause comes first; the module's own messages follow it.
        errno_ = e;
        tool_message(join(display_, ": write error: ", error_text(e)));
        return false;
    }
    std::memmove(buffer_, buffer_ + n, fill_ - n);
    flushed_ += n;
    fill_ -= n;
    return true;
}

// The buffer always has room for a whole unit at the current position.
uint8_t *unit_sink::get_buffer(out_stream *s, uint32_t size) {
    auto &sink = self(s);
    if (size > buffer_size(s) || sink.errno_ != 0) return nullptr;
    // A buffer is asked for at the start of each unit (buffer_size leaves
    // room enough that the writer never asks inside one).
    sink.prefix_pending_ = sink.prefixed_ && (!sink.skip_first_unit_ || sink.first_written_);
    if (!sink.prefix_pending_) return sink.buffer_ + sink.fill_;
    std::memcpy(sink.buffer_ + sink.fill_, sink.prefix_.data(), sink.prefix_.size());
    return sink.buffer_ + sink.fill_ + sink.prefix_.size();
}

int32_t unit_sink::write(out_stream *s, int32_t count) {
    auto &sink = self(s);
    if (count < 0 || static_cast<uint32_t>(count) > BREVAK_MAX_UNIT_BYTES) return -1;
    if (sink.errno_ != 0) return -1;
    if (sink.index_ != nullptr && sink.index_->failed()) {
        // The module's messages about this failure (P003, then P002) are
        // about the index, not the output. failed() turns at a unit fixed
        // by the input, so whether they come does not depend on timing.
        set_report_context(sink.index_->file().display());
        return -1;
    }
    if (sink.skip_first_unit_ && sink.first_unit_) {  // the header, left out
        sink.first_written_ = true;
        return count;
    }
    if (sink.prefix_pending_ && count > 0) sink.fill_ += sink.prefix_.size();
    sink.prefix_pending_ = false;
    sink.fill_ += static_cast<size_t>(count);
    // Room for the largest unit and its prefix at the current position.
    const size_t room = buffer_size(s) + (sink.prefixed_ ? sink.prefix_.size() : 0);
    if (sink_buffer_bytes - sink.fill_ < room && !sink.flush(false)) return -1;
    return count;
}

// With a prefix, more than the largest unit: a buffer the unit fills to its
// end would make the writer ask for another inside the unit.
uint32_t unit_sink::buffer_size(out_stream *s) {
    return BREVAK_MAX_UNIT_BYTES + (self(s).prefixed_ ? 64 : 0);
}

void unit_sink::mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t info_size) {
    auto &sink = self(s);
    if (code != MARK_UNIT_END || info == nullptr || info_size < sizeof(unit_info)) return;
    unit_info u;
    std::memcpy(&u, info, sizeof u);
    const uint64_t at = sink.bytes();
    if (sink.skip_first_unit_ && sink.first_unit_) {
        sink.first_unit_ = false;
        sink.unit_start_ = at;
        return;
    }
    sink.first_unit_ = false;
    ++sink.units_;
    if (sink.index_ != nullptr) sink.index_->add(sink.unit_start_, at - sink.unit_start_, u.size, u.time);
    if (sink.consumer_ != nullptr &&
        !sink.consumer_->take(sink.buffer_ + (sink.unit_start_ - sink.flushed_), at - sink.unit_start_))
        sink.errno_ = EIO;
    sink.unit_start_ = at;
}

}  // namespace brevak_tool
