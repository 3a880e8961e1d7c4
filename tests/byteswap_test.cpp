// SPDX-License-Identifier: MIT
// Every pair-exchange kernel this CPU can run must match the plain loop
// for every short length and every alignment of source and destination,
// and must write nothing outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/geometries.h"
#include "writer/byteswap.h"

namespace {

using brevak::kernel;

constexpr size_t max_length = 300;
constexpr size_t max_offset = 63;
constexpr size_t guard = 64;
constexpr uint8_t untouched = 0xA5;
// The largest 16-bit frame (BDAV, 192 kHz, 8 channels), and one byte more.
constexpr size_t max_frame = 960 * 8 * 2 + 1;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// 64-byte aligned, so that offsets 0..63 give every misalignment.
struct alignas(64) guarded_area {
    uint8_t bytes[guard + max_offset + max_frame + guard];
};

// Copies with the kernel to dst_offset behind a guard and checks the copy
// against expected and the guards on both sides against any stray store.
testing::AssertionResult copies_exactly(const brevak::kernel &k, const uint8_t *src,
                                        const std::vector<uint8_t> &expected,
                                        size_t dst_offset, guarded_area &area) {
    const size_t n = expected.size();
    const size_t before = guard + dst_offset;
    // memset and memcmp keep the million cases quick in sanitizer builds.
    static const std::vector<uint8_t> guard_bytes(guard + max_offset, untouched);
    std::memset(area.bytes, untouched, before + n + guard);
    uint8_t *out = area.bytes + before;
    k.copy(out, src, n);
    if (std::memcmp(area.bytes, guard_bytes.data(), before) != 0 ||
        std::memcmp(out + n, guard_bytes.data(), guard) != 0)
        return testing::AssertionFailure() << k.name << ": length " << n << ", dst offset "
                                           << dst_offset << ": a store outside the destination";
    if (n != 0 && std::memcmp(out, expected.data(), n) != 0) {
        const auto diff = std::mismatch(out, out + n, expected.begin());
        return testing::AssertionFailure()
               << k.name << ": length " << n << ", dst offset " << dst_offset << ": byte "
               << (diff.first - out) << " is " << int{*diff.first} << ", want "
               << int{*diff.second};
    }
    return testing::AssertionSuccess();
}

class SwapKernel : public testing::TestWithParam<brevak::kernel> {
protected:
    void SetUp() override {
        if (!brevak::cpu_has(GetParam().needs)) GTEST_SKIP() << GetParam().name << " does not run on this CPU";
    }
};

TEST_P(SwapKernel, MatchesPlainLoopForEveryShortLengthAndAlignment) {
    const brevak::kernel &k = GetParam();
    alignas(64) static uint8_t src_area[max_offset + max_length + 64];
    const std::vector<uint8_t> noise = random_bytes(sizeof src_area, 7);
    std::copy(noise.begin(), noise.end(), src_area);

    std::vector<uint8_t> expected;
    static guarded_area dst;
    for (size_t n = 0; n <= max_length; ++n) {
        for (size_t so = 0; so <= max_offset; ++so) {
            const uint8_t *src = src_area + so;
            expected.assign(n, 0);
            brevak::copy_swapped16_plain(expected.data(), src, n);
            for (size_t dof = 0; dof <= max_offset; ++dof) {
                ASSERT_TRUE(copies_exactly(k, src, expected, dof, dst))
                    << "src offset " << so;
            }
        }
    }
}

// Every 16-bit frame of the tests' geometry table, and the largest one's
// neighbours: the unrolled loops at full width, and prefetches at either
// end of the source.
std::vector<size_t> frame_sizes16() {
    std::vector<size_t> sizes{max_frame - 2, max_frame};
    for (const fake::Geometry &g : fake::every_geometry())
        if (g.type <= OUTPUT_BDAV && g.quantization == 0) sizes.push_back(g.input_bytes());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

TEST_P(SwapKernel, MatchesPlainLoopForFrameSizes) {
    const brevak::kernel &k = GetParam();
    const std::vector<uint8_t> src = random_bytes(max_frame + 64, 11);
    std::vector<uint8_t> expected;
    static guarded_area dst;
    const std::vector<size_t> sizes = frame_sizes16();
    ASSERT_EQ(sizes.back(), max_frame);
    for (size_t n : sizes) {
        for (size_t so : {0u, 1u, 31u}) {
            expected.assign(n, 0);
            brevak::copy_swapped16_plain(expected.data(), src.data() + so, n);
            for (size_t dof : {0u, 3u, 32u}) {
                ASSERT_TRUE(copies_exactly(k, src.data() + so, expected, dof, dst))
                    << "src offset " << so;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, SwapKernel, testing::ValuesIn(brevak::swap_kernels()),
                         [](const testing::TestParamInfo<brevak::kernel> &p) {
                             return std::string(p.param.name);
                         });

TEST(CopySwapped16, PlainLoopExchangesPairsAndKeepsAnOddLastByte) {
    const uint8_t src[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    uint8_t dst[5] = {};
    brevak::copy_swapped16_plain(dst, src, 5);
    const uint8_t want[] = {0x02, 0x01, 0x04, 0x03, 0x05};
    EXPECT_TRUE(std::equal(dst, dst + 5, want));
}

TEST(CopySwapped16, PortableKernelIsListedFirstAndAlwaysUsable) {
    const auto kernels = brevak::swap_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front().name, "portable");
    EXPECT_EQ(kernels.front().needs, brevak::cpu_feature::none);
}

TEST(CopySwapped16, DispatchMatchesPlainLoopOnEveryCall) {
    // The first call probes the CPU; later calls reuse what it found.
    const std::vector<uint8_t> src = random_bytes(1000, 3);
    for (int round = 0; round < 3; ++round) {
        for (size_t n : {0u, 1u, 2u, 17u, 320u, 999u}) {
            std::vector<uint8_t> want(n), got(n);
            brevak::copy_swapped16_plain(want.data(), src.data() + 1, n);
            brevak::copy_swapped16(got.data(), src.data() + 1, n);
            EXPECT_EQ(got, want) << "length " << n << ", round " << round;
        }
    }
}

}  // namespace
