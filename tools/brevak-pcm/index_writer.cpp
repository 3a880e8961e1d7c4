#include "index_writer.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "host.h"

namespace brevak_tool {
namespace {

constexpr size_t index_buffer_bytes = size_t{256} << 10;
// The longest row: five 20-digit numbers, a time with six decimals, commas.
constexpr size_t longest_row = 160;
constexpr char columns[] = "unit,offset,bytes,mark_size,mark_time,start_seconds\n";

}  // namespace

index_writer::index_writer() : buffer_(new char[index_buffer_bytes]) {}

index_writer::~index_writer() = default;

bool index_writer::open(const std::string &name, bool sync, std::string &error) {
    if (!file_.open(name, sync, error, 1)) return false;
    std::memcpy(buffer_.get(), columns, sizeof columns - 1);
    fill_ = sizeof columns - 1;
    return true;
}

void index_writer::configure(uint32_t frame_bits, uint32_t rate, bool first_is_header) {
    frame_bits_ = frame_bits;
    rate_ = rate;
    first_is_header_ = first_is_header;
}

void index_writer::add(uint64_t offset, uint64_t bytes, uint32_t mark_size, int64_t mark_time) {
    if (errno_ != 0) return;
    if (row_ == 0 && first_is_header_) header_bytes_ = bytes;
    // Start times follow the sample position of the unit's first byte.
    const uint64_t data = offset > header_bytes_ ? offset - header_bytes_ : 0;
    const double start = static_cast<double>(data * 8 / frame_bits_) / rate_;

    char *p = buffer_.get() + fill_;
    char *const end = buffer_.get() + index_buffer_bytes;
    auto put = [&p, end](auto value) { p = std::to_chars(p, end, value).ptr; };
    put(row_);
    *p++ = ',';
    put(offset);
    *p++ = ',';
    put(bytes);
    *p++ = ',';
    put(mark_size);
    *p++ = ',';
    put(mark_time);
    *p++ = ',';
    p = std::to_chars(p, end, start, std::chars_format::fixed, 6).ptr;
    *p++ = '\n';
    fill_ = static_cast<size_t>(p - buffer_.get());
    ++row_;
    if (index_buffer_bytes - fill_ < longest_row) flush();
}

void index_writer::flush() {
    if (errno_ != 0 || fill_ == 0) return;
    const int e = write_all(file_.fd(), reinterpret_cast<const uint8_t *>(buffer_.get()), fill_);
    fill_ = 0;
    if (e != 0) {
        errno_ = e;
        tool_message(file_.display() + ": write error: " + std::strerror(e));
    }
}

bool index_writer::finish(std::string &error) {
    flush();
    if (errno_ != 0) {
        error = file_.display() + " was not written";
        file_.discard();
        return false;
    }
    return file_.commit(error);
}

}  // namespace brevak_tool
