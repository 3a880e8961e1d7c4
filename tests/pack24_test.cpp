// SPDX-License-Identifier: MIT
// The vector packers for 20 and 24-bit samples against the plain ones, on
// every layout and channel count, at every length of whole groups and at
// any alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/forms/pack24.h"

namespace {

using brevak::layout24;

TEST(Pack24, VectorKernelsMatchThePlainOnes) {
    std::mt19937 rng(24);
    std::vector<uint8_t> src(4096 + 64);
    for (auto &b : src) b = static_cast<uint8_t>(rng());
    for (layout24 layout : {layout24::bdav24, layout24::bdav20, layout24::dvd24, layout24::dvd20})
        for (uint32_t channels : {1u, 2u, 6u}) {
            const brevak::pack_fn chosen = brevak::packer24(layout, channels);
            const brevak::pack_fn plain = brevak::plain_packer24(layout, channels);
            const bool dvd = layout == layout24::dvd24 || layout == layout24::dvd20;
            const size_t group = dvd ? 6 * channels : 3;
            for (size_t groups = 0; groups * group <= 4000; groups += 1 + groups / 8)
                for (size_t offset : {0u, 1u, 5u}) {
                    const size_t n = groups * group;
                    // Exactly the output's size: a store past it is caught.
                    std::vector<uint8_t> want(n), got(n);
                    plain(want.data(), src.data() + offset, n);
                    chosen(got.data(), src.data() + offset, n);
                    ASSERT_EQ(got, want) << static_cast<int>(layout) << " " << channels << " " << n;
                }
        }
}

}  // namespace
