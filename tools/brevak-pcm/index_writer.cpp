// SPDX-License-Identifier: MIT
#include "index_writer.h"

#include <bit>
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

__extension__ typedef unsigned __int128 uint128;

// `value` (finite, not negative) with six decimals, exactly as "%.6f"
// prints it: the double's exact binary value rounded half to even.
// std::to_chars with a precision does the same, at several times the cost,
// which a row per 320-byte unit notices.
char *put_fixed6(char *p, char *end, double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    const auto field = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (field != 0) mantissa |= uint64_t{1} << 52;
    const int exponent = (field != 0 ? field : 1) - 1075;  // value = mantissa * 2^exponent
    if (value < 0 || field == 0x7FF || exponent >= 0 || exponent < -120)
        return std::to_chars(p, end, value, std::chars_format::fixed, 6).ptr;
    const uint128 scaled = uint128{mantissa} * 1000000u;
    const int shift = -exponent;
    uint128 micros = scaled >> shift;
    const uint128 rest = scaled - (micros << shift);
    const uint128 half = uint128{1} << (shift - 1);
    if (rest > half || (rest == half && (micros & 1) != 0)) ++micros;
    if (micros >> 64 != 0) return std::to_chars(p, end, value, std::chars_format::fixed, 6).ptr;
    const auto m = static_cast<uint64_t>(micros);
    const uint64_t whole = m / 1000000u;
    auto frac = static_cast<uint32_t>(m % 1000000u);
    p = std::to_chars(p, end, whole).ptr;
    *p++ = '.';
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    return p + 6;
}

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
    const int64_t values[5] = {static_cast<int64_t>(row_), static_cast<int64_t>(offset),
                               static_cast<int64_t>(bytes), mark_size, mark_time};
    for (size_t i = 0; i < 5; ++i) {
        p = std::to_chars(p, end, values[i]).ptr;
        *p++ = ',';
    }
    p = put_fixed6(p, end, start);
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
