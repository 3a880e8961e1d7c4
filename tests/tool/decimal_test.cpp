// SPDX-License-Identifier: MIT
// The unit index's number formatting: decimal_field against to_string over
// steps and jumps, and put_fixed6 against printf("%.6f").
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "output/decimal.h"

namespace {

std::string digits(const brevak_tool::decimal_field &f) {
    char buf[64];
    return std::string(buf, f.put(buf));
}

TEST(DecimalField, FollowsItsValueThroughStepsJumpsAndCarries) {
    std::mt19937_64 rng(7);
    brevak_tool::decimal_field f;
    uint64_t value = 0;
    f.set(0);
    EXPECT_EQ(digits(f), "0");
    // Steps that repeat (as offsets and start times do), carries through
    // every digit, jumps down and up, and values past 16 digits.
    const uint64_t starts[] = {0, 9, 99999999, 9999999999999990ull, 123456789012345678ull,
                               UINT64_MAX - 5000};
    for (const uint64_t start : starts) {
        value = start;
        f.set(value);
        ASSERT_EQ(digits(f), std::to_string(value));
        for (int i = 0; i < 3000 && value < UINT64_MAX - 2000; ++i) {
            const uint64_t step = i % 3 == 0 ? 1666 : i % 3 == 1 ? 1667 : rng() % 2000;
            value += step;
            f.set(value);
            ASSERT_EQ(digits(f), std::to_string(value)) << "after +" << step;
        }
    }
    for (int i = 0; i < 2000; ++i) {
        value = rng() >> (rng() % 64);
        f.set(value);
        ASSERT_EQ(digits(f), std::to_string(value));
    }
}

std::string printf6(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

std::string fixed6(double v) {
    char buf[512];
    return std::string(buf, brevak_tool::put_fixed6(buf, buf + sizeof buf, v));
}

TEST(PutFixed6, PrintsAsPrintfDoes) {
    std::mt19937_64 rng(11);
    // Exact midpoints of the sixth decimal (ties to even on the binary
    // value), values near whole numbers, subnormals, large values and the
    // start times of real streams.
    const double cases[] = {0.0, 0.0000005, 0.0000015, 0.0000025, 0.5, 1.0 / 3, 2.0 / 3,
                            0.9999995, 1e-300, 5e-324, 123456789.0000005, 4503599627370496.5,
                            1e17, 1e300, 1.0 / 48000, 1234567.0 / 96000};
    for (double v : cases) EXPECT_EQ(fixed6(v), printf6(v)) << v;
    for (int i = 0; i < 200000; ++i) {
        const double v = i % 2 == 0 ? static_cast<double>(rng() % 100000000) / 48000 * (1 + i % 7)
                                    : std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
        ASSERT_EQ(fixed6(v), printf6(v)) << v;
    }
}

}  // namespace
