// SPDX-License-Identifier: MIT
#include "index_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "host.h"

namespace brevak_tool {
namespace {

constexpr size_t index_buffer_bytes = size_t{256} << 10;
// The longest row: five 20-digit numbers, a time with six decimals, commas,
// and the 8 bytes a field may write past its end.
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


constexpr uint64_t ones = 0x0101010101010101;
constexpr uint64_t ascii_zeros = 0x30 * ones;
constexpr uint64_t ten_to_8 = 100000000;
constexpr uint64_t ten_to_16 = ten_to_8 * ten_to_8;
constexpr uint64_t micros_per_second = 1000000;

// `value` < 10^8 as eight digits, one a byte, least significant first:
// split in lanes (4 + 4 digits, then 2 + 2, then 1 + 1), each quotient
// taken by a multiplication that is exact for the lane's range.
uint64_t digits8(uint64_t value) {
    uint64_t x = value % 10000 | value / 10000 << 32;
    // y / 100 == y * 10486 >> 20 for y < 10000 (y * 10486 stays in its lane).
    const uint64_t hundreds = x * 10486 >> 20 & 0x0000007F0000007F;
    x = x - hundreds * 100 + (hundreds << 16);
    // y / 10 == y * 103 >> 10 for y < 100.
    const uint64_t tens = x * 103 >> 10 & 0x000F000F000F000F;
    return x - tens * 10 + (tens << 8);
}

// Sum of two digit words (one digit a byte, least significant first).
// Each byte is biased by 246 so that it
// overflows into the next exactly when the digits carry; bytes that did not
// overflow lose the bias again. `carry` is the carry out of the top digit.
uint64_t add_digits(uint64_t a, uint64_t b, bool &carry) {
    const uint64_t biased = a + 0xF6 * ones;
    const uint64_t sum = biased + b;
    carry = sum < biased;
    return sum - (sum >> 7 & ones) * 0xF6;
}

// Digits of a word in use (at least 1).
int used_digits(uint64_t digits) { return std::max(1, (71 - std::countl_zero(digits)) / 8); }

// Up to 8 digits of `digits` at `p`, most significant first; writes 8 bytes.
char *put_digits(char *p, uint64_t digits, int n) {
    const uint64_t text = (__builtin_bswap64(digits) | ascii_zeros) >> (8 * (8 - n));
    std::memcpy(p, &text, sizeof text);
    return p + n;
}

}  // namespace

// ------------------------------------------------------------ decimal_field

[[gnu::noinline]] void decimal_field::convert(uint64_t value) {
    value_ = value;
    fits_ = value < ten_to_16;
    if (!fits_) return;
    low_ = digits8(value % ten_to_8);
    high_ = digits8(value / ten_to_8);
    length_ = high_ != 0 ? 8 + used_digits(high_) : used_digits(low_);
}

[[gnu::always_inline]] inline uint64_t decimal_field::step_digits(uint64_t delta) {
    if (steps_[0].delta == delta) return steps_[0].digits;
    if (steps_[1].delta == delta) return steps_[1].digits;
    step &s = steps_[next_step_];
    next_step_ ^= 1;
    s = {delta, digits8(delta)};
    return s.digits;
}

[[gnu::always_inline]] inline void decimal_field::set(uint64_t value) {
    if (value == value_) return;
    if (!fits_ || value < value_ || value - value_ >= ten_to_8) return convert(value);
    bool carry = false;
    const uint64_t low = add_digits(low_, step_digits(value - value_), carry);
    uint64_t high = high_;
    if (carry) {
        high = add_digits(high, 1, carry);
        if (carry) return convert(value);  // past 16 digits
    }
    value_ = value;
    low_ = low;
    high_ = high;
    length_ = high != 0 ? 8 + used_digits(high) : used_digits(low);
}

[[gnu::always_inline]] inline char *decimal_field::put(char *p) const {
    if (!fits_) return std::to_chars(p, p + 20, value_).ptr;
    if (length_ <= 8) return put_digits(p, low_, length_);
    p = put_digits(p, high_, length_ - 8);
    return put_digits(p, low_, 8);
}

// ------------------------------------------------------------- index_writer

index_writer::index_writer() : buffer_(new char[index_buffer_bytes]) {
    // Four blocks: one being filled, one being formatted, two in between.
    for (int i = 0; i < 4; ++i) {
        blocks_.push_back(std::make_unique<block>());
        free_.push_back(blocks_.back().get());
    }
    current_ = free_.back();
    free_.pop_back();
}

index_writer::~index_writer() { stop_worker(false); }

bool index_writer::open(const std::string &name, bool sync, std::string &error) {
    if (!file_.open(name, sync, error, 1)) return false;
    std::memcpy(buffer_.get(), columns, sizeof columns - 1);
    fill_ = sizeof columns - 1;
    // The worker takes no signals: the handler runs on the main thread,
    // where the sink holds signals off while temporary names change.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    threaded_ = true;
    try {
        worker_ = std::thread(&index_writer::work, this);
    } catch (const std::system_error &) {
        threaded_ = false;  // hand_over() formats each block itself
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void index_writer::configure(uint32_t frame_bits, uint32_t rate, bool first_is_header) {
    frame_bits_ = frame_bits;
    rate_ = rate;
    first_is_header_ = first_is_header;
    clock_set_ = false;
    step_bits_ = 0;
    step_ = {};
    if (frame_bits != 0 && rate != 0) one_sample_ = clock_of(frame_bits);
}

[[gnu::noinline]] index_writer::clock_point index_writer::clock_of(uint64_t bits) const {
    clock_point c;
    c.samples = bits / frame_bits_;
    c.sample_rest = bits % frame_bits_;
    const uint128 scaled = uint128{c.samples} * micros_per_second;
    c.micros = static_cast<uint64_t>(scaled / rate_);
    c.micro_rest = static_cast<uint64_t>(scaled % rate_);
    return c;
}

[[gnu::noinline]] void index_writer::restart_clock(uint64_t data) {
    data_ = data;
    // Far beyond any stream (and where data * 8 could wrap) the start time
    // is left to put_fixed6 alone.
    clock_set_ = data < uint64_t{1} << 60 && frame_bits_ != 0 && rate_ != 0;
    if (clock_set_) clock_ = clock_of(data * 8);
}

// The start time of `data` bytes of samples, as printf("%.6f") prints
// (double)(data * 8 / frame_bits_) / rate_.
//
// With q = samples / rate exactly, micros + micro_rest / rate_ = q * 10^6.
// The double d is q * (1 + e) with |e| <= 2^-53 (samples < 2^53 converts
// exactly, and the division is correctly rounded), so d * 10^6 lies within
// samples * 10^6 / rate_ * 2^-53 of q * 10^6. printf rounds d * 10^6 to the
// nearest integer; that is the integer nearest q * 10^6 whenever the error
// is less than the distance to the midpoint, |2 * micro_rest - rate_| /
// (2 * rate_). That holds when samples * 10^6 < 2^52 (26 hours at 48 kHz)
// and q * 10^6 is not a midpoint itself; other starts go through the double.
[[gnu::always_inline]] inline char *index_writer::put_start(char *p, uint64_t data) {
    if (!clock_set_ || data < data_ || data - data_ > UINT32_MAX) {
        restart_clock(data);
    } else if (data != data_) {
        const uint64_t bits = (data - data_) * 8;
        data_ = data;
        if (bits != step_bits_) {
            step_bits_ = bits;
            step_ = clock_of(bits);
        }
        clock_.add(step_);
        if (clock_.sample_rest >= frame_bits_) {
            clock_.sample_rest -= frame_bits_;
            clock_.add(one_sample_);
        }
        // micro_rest < 3 * rate_ here.
        while (clock_.micro_rest >= rate_) {
            clock_.micro_rest -= rate_;
            ++clock_.micros;
        }
    }
    constexpr uint64_t exact_samples = ((uint64_t{1} << 52) - 1) / micros_per_second;
    if (clock_set_ && clock_.samples <= exact_samples && 2 * clock_.micro_rest != rate_) {
        start_.set(clock_.micros + (2 * clock_.micro_rest > rate_ ? 1 : 0));
        const int n = start_.length();
        if (n <= 14) {
            // Digits 6 and up are the seconds, 0 to 5 the fraction.
            const uint64_t seconds = start_.low() >> 48 | start_.high() << 16;
            p = put_digits(p, seconds, std::max(1, n - 6));
            *p++ = '.';
            return put_digits(p, start_.low(), 6);
        }
    }
    return put_fixed6(p, buffer_.get() + index_buffer_bytes,
                      static_cast<double>(data * 8 / frame_bits_) / rate_);
}

void index_writer::hand_over() {
#if defined(__x86_64__)
    _mm_sfence();  // the rows' streaming stores before the block changes hands
#endif
    if (!worker_.joinable()) {
        format_block(*current_);
        current_->count = 0;
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    full_.push_back(current_);
    work_ready_.notify_one();
    block_free_.wait(hold, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    current_->count = 0;
}

void index_writer::work() {
    for (;;) {
        block *b = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            work_ready_.wait(hold, [this] { return done_ || !full_.empty(); });
            // Done: after a failure (or a discard) nothing more is written.
            if (full_.empty()) {
                if (failed()) return;
                break;
            }
            b = full_.front();
            full_.pop_front();
        }
        format_block(*b);
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(b);
        block_free_.notify_one();
    }
    flush();
}

// `drain`: format and write what is queued first; else drop it.
void index_writer::stop_worker(bool drain) {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
#if defined(__x86_64__)
        _mm_sfence();
#endif
        if (drain && current_->count != 0) {
            full_.push_back(current_);
            current_ = nullptr;
        }
        if (!drain) {
            for (block *b : full_) free_.push_back(b);
            full_.clear();
            failed_ = true;  // nothing is written any more
        }
        done_ = true;
    }
    work_ready_.notify_one();
    worker_.join();
}

void index_writer::format_block(const block &b) {
    const size_t n = b.count;
    for (size_t i = 0; i < n && errno_ == 0; ++i) format_row(b.rows[i]);
}

void index_writer::format_row(const row &r) {
    if (row_ == 0 && first_is_header_) header_bytes_ = r.bytes;
    // Start times follow the sample position of the unit's first byte.
    const uint64_t data = r.offset > header_bytes_ ? r.offset - header_bytes_ : 0;

    // Each field is written whole words at a time: up to 8 bytes past its
    // end, which the next field or row writes over.
    char *p = buffer_.get() + fill_;
    unit_.set(row_);
    p = unit_.put(p);
    *p++ = ',';
    offset_.set(r.offset);
    p = offset_.put(p);
    *p++ = ',';
    bytes_.set(r.bytes);
    p = bytes_.put(p);
    *p++ = ',';
    mark_size_.set(r.mark_size);
    p = mark_size_.put(p);
    *p++ = ',';
    if (r.mark_time >= 0) {
        mark_time_.set(static_cast<uint64_t>(r.mark_time));
        p = mark_time_.put(p);
    } else {
        p = std::to_chars(p, p + 20, r.mark_time).ptr;
    }
    *p++ = ',';
    p = put_start(p, data);
    *p++ = '\n';
    fill_ = static_cast<size_t>(p - buffer_.get());
    ++row_;
    if (index_buffer_bytes - fill_ < longest_row) flush();
}

void index_writer::flush() {
    if (errno_ != 0 || fill_ == 0) return;
    const int e = write_all(file_.fd(), reinterpret_cast<const uint8_t *>(buffer_.get()), fill_);
    fill_ = 0;
    if (e == 0) return;
    errno_ = e;
    // A closed pipe ends the run as SIGPIPE on the main thread would (this
    // thread holds signals off): the handler's message, no other.
    if (e == EPIPE && threaded_)
        kill(getpid(), SIGPIPE);
    else
        tool_message(file_.display() + ": write error: " + std::strerror(e));
    failed_ = true;
}

bool index_writer::finish(std::string &error) {
    if (worker_.joinable()) {
        stop_worker(true);
    } else {
        format_block(*current_);
        current_->count = 0;
        flush();
    }
    if (errno_ != 0) {
        error = file_.display() + " was not written";
        file_.discard();
        return false;
    }
    return file_.commit(error);
}

void index_writer::discard() {
    stop_worker(false);
    file_.discard();
}

}  // namespace brevak_tool
