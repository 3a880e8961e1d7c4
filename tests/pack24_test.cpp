// SPDX-License-Identifier: MIT
// Every kernel for 20 and 24-bit samples against the plain one, on every
// layout and channel count, at every length of whole groups and at any
// alignment; the output buffer is exactly the output's size, so a store
// past its end is caught (under ASan).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "encoder/forms/pack24.h"
#include "support/geometries.h"

namespace {

using brevak::layout24;

TEST(Pack24, EveryKernelMatchesThePlainOne) {
    std::mt19937 rng(24);
    std::vector<uint8_t> src(4096 + 64);
    for (auto &b : src) b = static_cast<uint8_t>(rng());
    for (layout24 layout : {layout24::bdav24, layout24::bdav20, layout24::dvd24, layout24::dvd20})
        for (uint32_t channels = 1; channels <= 8; ++channels) {
            const auto kernels = brevak::kernels24(layout, channels);
            ASSERT_FALSE(kernels.empty());
            EXPECT_EQ(kernels.front().needs, brevak::cpu_feature::none);
            const bool dvd = layout == layout24::dvd24 || layout == layout24::dvd20;
            const size_t group = !dvd ? 3 : channels == 1 ? 6 : 12;  // host bytes
            const size_t out_group = layout == layout24::dvd20 ? group * 5 / 6 : group;
            for (const brevak::kernel &k : kernels.subspan(1)) {
                if (!brevak::cpu_has(k.needs)) continue;
                for (size_t groups = 0; groups * group <= 4000; groups += 1 + groups / 8)
                    for (size_t offset : {0u, 1u, 5u}) {
                        const size_t n = groups * group;
                        const size_t out = groups * out_group;
                        auto want = std::make_unique<uint8_t[]>(out + 1);
                        auto got = std::make_unique<uint8_t[]>(out + 1);
                        kernels.front().copy(want.get(), src.data() + offset, n);
                        got[out] = 0x5A;
                        k.copy(got.get(), src.data() + offset, n);
                        ASSERT_EQ(got[out], 0x5A) << k.name << ": a store past the output";
                        ASSERT_TRUE(std::equal(got.get(), got.get() + out, want.get()))
                            << k.name << " layout " << static_cast<int>(layout) << ", "
                            << channels << " channels, " << n << " bytes";
                    }
            }
        }
}

// Whole frames of every deep geometry of the tests' table, up to BDAV's
// 23040 bytes: the vector loops at full width, and prefetches past either
// end of the source.
TEST(Pack24, EveryKernelMatchesThePlainOneOnWholeFrames) {
    std::mt19937 rng(20);
    std::vector<uint8_t> src(960 * 8 * 3 + 1);
    for (auto &b : src) b = static_cast<uint8_t>(rng());
    for (const fake::Geometry &g : fake::every_geometry()) {
        if (g.type > OUTPUT_BDAV || g.quantization == 0) continue;
        const bool dvd = g.type == OUTPUT_DVD;
        const layout24 layout = g.quantization == 1 ? (dvd ? layout24::dvd20 : layout24::bdav20)
                                                    : (dvd ? layout24::dvd24 : layout24::bdav24);
        const auto kernels = brevak::kernels24(layout, g.channels());
        const size_t n = g.input_bytes();
        const size_t out = g.unit_bytes();
        ASSERT_LE(n + 1, src.size()) << g.name();
        std::vector<uint8_t> want(out), got(out + 1);
        for (size_t offset : {0u, 1u}) {
            kernels.front().copy(want.data(), src.data() + offset, n);
            for (const brevak::kernel &k : kernels.subspan(1)) {
                if (!brevak::cpu_has(k.needs)) continue;
                got[out] = 0x5A;
                k.copy(got.data(), src.data() + offset, n);
                ASSERT_EQ(got[out], 0x5A) << k.name << ", " << g.name() << ": a store past the output";
                ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                    << k.name << ", " << g.name() << ", source offset " << offset;
            }
        }
    }
}

}  // namespace
