// SPDX-License-Identifier: MIT
#include "output/decimal.h"

#include <system_error>

namespace brevak_tool {

__extension__ typedef unsigned __int128 uint128;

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



using namespace digits;

[[gnu::noinline]] void decimal_field::convert(uint64_t value) {
    value_ = value;
    fits_ = value < ten_to_16;
    if (!fits_) return;
    low_ = digits8(value % ten_to_8);
    high_ = digits8(value / ten_to_8);
    length_ = high_ != 0 ? 8 + used_digits(high_) : used_digits(low_);
}

}  // namespace brevak_tool
