/* SPDX-License-Identifier: MIT */
// Numbers as the unit index prints them, without a conversion per row:
// decimal digits that move by a word-wide add, and six decimals exactly as
// printf prints them.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace brevak_tool {

// `value` with six decimals, exactly as printf("%.6f") prints it (for a
// finite value that is not negative: the double's exact binary value
// rounded half to even); `end` bounds the digits. Returns the end.
char *put_fixed6(char *p, char *end, double value);

namespace digits {

constexpr uint64_t ones = 0x0101010101010101;
constexpr uint64_t ascii_zeros = 0x30 * ones;
constexpr uint64_t ten_to_8 = 100000000;
constexpr uint64_t ten_to_16 = ten_to_8 * ten_to_8;
// `value` < 10^8 as eight digits, one a byte, least significant first:
// split in lanes (4 + 4 digits, then 2 + 2, then 1 + 1), each quotient
// taken by a multiplication that is exact for the lane's range.
inline uint64_t digits8(uint64_t value) {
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
inline uint64_t add_digits(uint64_t a, uint64_t b, bool &carry) {
    const uint64_t biased = a + 0xF6 * ones;
    const uint64_t sum = biased + b;
    carry = sum < biased;
    return sum - (sum >> 7 & ones) * 0xF6;
}

// Digits of a word in use (at least 1).
inline int used_digits(uint64_t digits) { return std::max(1, (71 - std::countl_zero(digits)) / 8); }

// Up to 8 digits of `digits` at `p`, most significant first; writes 8 bytes.
inline char *put_digits(char *p, uint64_t digits, int n) {
    const uint64_t text = (__builtin_bswap64(digits) | ascii_zeros) >> (8 * (8 - n));
    std::memcpy(p, &text, sizeof text);
    return p + n;
}

}  // namespace digits

// A number kept both in binary and as decimal digits, one digit a byte
// (least significant first, up to 16 digits), so that the small steps
// between rows (the next unit, the next offset, the next start time) are a
// few word operations on the digits instead of a fresh conversion.
class decimal_field {
public:
    // Sets the value: a small step up is added to the digits, anything
    // else is converted afresh.
    void set(uint64_t value);
    // Writes the digits at `p` (which needs 16 bytes of room beyond them);
    // returns the end.
    char *put(char *p) const;
    // Digits, least significant first: digits 0 to 7, then 8 to 15.
    uint64_t low() const { return low_; }
    uint64_t high() const { return high_; }
    int length() const { return length_; }

private:
    struct step {
        uint64_t delta = 0;
        uint64_t digits = 0;
    };
    void convert(uint64_t value);
    uint64_t step_digits(uint64_t delta);

    uint64_t value_ = 0;
    uint64_t low_ = 0;
    uint64_t high_ = 0;
    int length_ = 1;
    bool fits_ = true;  // false past 16 digits: put() then converts
    // The digits of the last two steps: steps repeat (a start time moves by
    // 1666 and 1667 microseconds in turn).
    step steps_[2];
    unsigned next_step_ = 0;
};

[[gnu::always_inline]] inline uint64_t decimal_field::step_digits(uint64_t delta) {
    if (steps_[0].delta == delta) return steps_[0].digits;
    if (steps_[1].delta == delta) return steps_[1].digits;
    step &s = steps_[next_step_];
    next_step_ ^= 1;
    s = {delta, digits::digits8(delta)};
    return s.digits;
}

[[gnu::always_inline]] inline void decimal_field::set(uint64_t value) {
    if (value == value_) return;
    if (!fits_ || value < value_ || value - value_ >= digits::ten_to_8) return convert(value);
    bool carry = false;
    const uint64_t low = digits::add_digits(low_, step_digits(value - value_), carry);
    uint64_t high = high_;
    if (carry) {
        high = digits::add_digits(high, 1, carry);
        if (carry) return convert(value);  // past 16 digits
    }
    value_ = value;
    low_ = low;
    high_ = high;
    length_ = high != 0 ? 8 + digits::used_digits(high) : digits::used_digits(low);
}

[[gnu::always_inline]] inline char *decimal_field::put(char *p) const {
    if (!fits_) return std::to_chars(p, p + 20, value_).ptr;
    if (length_ <= 8) return digits::put_digits(p, low_, length_);
    p = digits::put_digits(p, high_, length_ - 8);
    return digits::put_digits(p, low_, 8);
}


}  // namespace brevak_tool
