// SPDX-License-Identifier: MIT
// The frame path's shortcuts (a whole frame exchanged straight into the
// host's buffer; a spanning frame completed from the host's data without
// passing through sample_buffer) must leave the host's view untouched:
// however the same bytes are split into calls, the host sees the same
// calls, bytes and marks, and the bytes are the input with pairs exchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/geometries.h"

namespace {

struct geometry {
    const char *name;
    uint32_t output_type;
    uint32_t channel_mode;
    uint32_t sample_rate;
    uint32_t frame_bytes;
};

void PrintTo(const geometry &g, std::ostream *os) { *os << g.name; }

struct recording {
    std::vector<std::string> calls;  // every host call, marks with their info
    std::vector<uint8_t> written;
};

// Sends pcm in calls of the given sizes, then finishes; what the host saw.
// Host buffers of a frame and a little more, so that every frame flushes.
recording encode(const geometry &g, const std::vector<uint8_t> &pcm,
                 const std::vector<uint32_t> &calls) {
    fake::Stream stream(g.frame_bytes + 100);
    const brevak_settings settings = fake::settings(g.output_type, g.channel_mode);
    audio_object *a = brevakNew(nullptr, &settings, nullptr, nullptr, g.sample_rate);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return {};
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    size_t at = 0;
    for (uint32_t n : calls) {
        EXPECT_EQ(brevakPutBytes(a, pcm.data() + at, n), BREVAK_OK);
        at += n;
    }
    EXPECT_EQ(at, pcm.size());
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    brevakFree(a);
    EXPECT_FALSE(stream.misuse);
    recording r{stream.calls(), stream.bytes()};
    for (const fake::Unit &u : stream.units())
        r.calls.push_back(std::to_string(u.size) + "@" + std::to_string(u.time));
    return r;
}

class FramePath : public testing::TestWithParam<geometry> {};

TEST_P(FramePath, EverySplitGivesTheHostTheSameCallsBytesAndMarks) {
    const geometry g = GetParam();
    std::mt19937 rng(5);
    // Whole frames plus a partial one, so that the last frame is padded.
    std::vector<uint8_t> pcm(g.frame_bytes * 7 + 38);
    for (auto &b : pcm) b = static_cast<uint8_t>(rng());

    const recording whole = encode(g, pcm, {static_cast<uint32_t>(pcm.size())});
    // The header, then the frames: every pair exchanged, the end padded.
    std::vector<uint8_t> want(whole.written.begin(), whole.written.begin() + 4);
    for (size_t i = 0; i < pcm.size(); i += 2) {
        want.push_back(pcm[i + 1]);
        want.push_back(pcm[i]);
    }
    want.resize(4 + g.frame_bytes * 8, 0);
    EXPECT_EQ(whole.written, want);

    for (int round = 0; round < 40; ++round) {
        // Odd call sizes leave an odd number of bytes pending; even ones
        // take the path that completes a frame from the host's data.
        const uint32_t step = round % 2 == 0 ? 2 : 1;
        const uint32_t largest = round < 20 ? g.frame_bytes / 3 : 3 * g.frame_bytes;
        const auto calls = fake::random_split(pcm.size(), largest, rng, step);
        const recording split = encode(g, pcm, calls);
        ASSERT_EQ(split.calls, whole.calls) << "round " << round;
        ASSERT_EQ(split.written, whole.written) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FramePath,
                         testing::Values(geometry{"dvd_48k_mono", OUTPUT_DVD, 0, 48000, 160},
                                         geometry{"dvd_48k_stereo", OUTPUT_DVD, 1, 48000, 320},
                                         geometry{"bdav_192k_6ch", OUTPUT_BDAV, 5, 192000,
                                                  11520}),
                         [](const testing::TestParamInfo<geometry> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
