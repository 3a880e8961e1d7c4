// SPDX-License-Identifier: MIT
// The reduction of float samples to 16, 20 and 24 bits: rounding ties to
// even, clipping counted at both ends, NaN to silence, and TPDF dither that
// stays within one LSB of the value and repeats from run to run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/quantizer.h"

namespace {

using brevak_tool::quantizer;

// Full scale is 2^(bits-1). At 16 bits 1.0 scales to 32768, one past the largest value, so it
// becomes 32767 and counts as clipped; -1.0 scales to -32768, which fits and does not count.
TEST(Quantizer, RoundsToNearestEvenAndClipsAtBothEnds) {
    struct Case {
        uint32_t bits;
        float in;
        int32_t out;
        bool clipped;
    };
    // A power of two, so the half-LSB inputs are exact in float and are true ties: 0.5 goes to 0,
    // 1.5 to 2 and -2.5 to -2.
    const float lsb16 = 1.0f / 32768;
    const Case cases[] = {
        {16, 0.0f, 0, false},          {16, 0.5f * lsb16, 0, false},   {16, 1.5f * lsb16, 2, false},
        {16, -0.5f * lsb16, 0, false}, {16, -2.5f * lsb16, -2, false}, {16, 1.0f, 32767, true},
        {16, -1.0f, -32768, false},    {16, -1.1f, -32768, true},      {16, 32767.4f * lsb16, 32767, false},
        {24, 0.5f, 4194304, false},    {24, 1.0f, 8388607, true},      {20, -1.0f, -524288, false},
        {20, 1.0f, 524287, true},
    };
    for (const Case &c : cases) {
        // A new object for each row, because the clip count adds up over calls; false leaves
        // dither off.
        quantizer q(c.bits, false);
        EXPECT_EQ(q(c.in), c.out) << c.bits << " bits, " << c.in;
        EXPECT_EQ(q.clipped(), c.clipped ? 1u : 0u) << c.bits << " bits, " << c.in;
    }
    quantizer q(16, false);
    EXPECT_EQ(q(std::nanf("")), 0);
    EXPECT_EQ(q(INFINITY), 32767);
    EXPECT_EQ(q(-INFINITY), -32768);
    // One object took all three inputs: each infinity counts as a clip and NaN does not.
    EXPECT_EQ(q.clipped(), 2u);
}

TEST(Quantizer, DitherStaysWithinOneLsbAveragesOutAndRepeats) {
    for (uint32_t bits : {16u, 20u, 24u}) {
        const float scale = static_cast<float>(1u << (bits - 1));
        // Two objects fed alike must agree, so the dither sequence may not depend on a clock or on
        // state shared between them.
        quantizer a(bits, true), b(bits, true);
        double sum = 0;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            // Moves the input by up to about 0.0001, some 3 LSB at 16 bits, so that many fractions
            // between two steps are met while the level stays far from clipping.
            const float x = 0.3f + static_cast<float>(i % 1000) * 1e-7f;
            const int32_t got = a(x);
            ASSERT_EQ(got, b(x)) << "the same input gives the same bytes";
            const double err = got - static_cast<double>(x) * scale;
            // Up to one LSB from the dither and half an LSB from rounding.
            ASSERT_LE(std::fabs(err), 1.5) << bits << " bits";
            sum += err;
        }
        EXPECT_LT(std::fabs(sum / n), 0.02) << "the error's mean does not follow the signal";
        EXPECT_EQ(a.clipped(), 0u);
    }
}

}  // namespace
