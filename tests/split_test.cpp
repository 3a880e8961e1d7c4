// SPDX-License-Identifier: MIT
// However the same bytes are split into calls, the host sees the same
// calls, bytes and marks: for every form, rate, channel mode and depth, and
// for call sizes from nothing to several frames. The frame path has
// shortcuts (a whole frame packed straight into the host's buffer, a frame
// completed from the host's data when no group straddles the two parts)
// that the profiles below reach, as they do calls that end inside a sample
// or a group. WAV pieces follow the calls, so there only the bytes must
// agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/geometries.h"

namespace {

struct Recording {
    std::vector<std::string> calls;  // every stream call, marks with their info
    std::vector<uint8_t> bytes;
};

// Host buffers of a frame and a little more, so that every frame flushes.
Recording encode(const fake::Geometry &g, const std::vector<uint8_t> &pcm,
                 const std::vector<uint32_t> &calls, int abandon) {
    fake::Host host;
    fake::Stream stream(g.unit_bytes() + 64);
    brevak_settings s = fake::settings(g.type, g.mode);
    s.quantization = g.quantization;
    s.sample_count = 1000;
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, g.rate);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return {};
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    size_t at = 0;
    for (uint32_t n : calls) {
        EXPECT_EQ(brevakPutBytes(a, pcm.data() + at, n), BREVAK_OK);
        at += n;
    }
    EXPECT_EQ(at, pcm.size());
    EXPECT_EQ(brevakDone(a, abandon), BREVAK_OK);
    brevakFree(a);
    EXPECT_FALSE(stream.misuse);
    EXPECT_TRUE(host.live.empty());
    Recording r{stream.calls(), stream.bytes()};
    for (const fake::Unit &u : stream.units())
        r.calls.push_back(std::to_string(u.size) + "@" + std::to_string(u.time));
    return r;
}

struct Profile {
    const char *name;
    uint32_t largest;  // in host bytes; 0: a third of a frame
    uint32_t step;     // every call but the last a multiple of this; 0: one sample time
};

const Profile profiles[] = {
    {"tiny calls, inside samples", 7, 1},
    {"odd calls below a frame", 0, 1},
    {"whole sample times", 0, 0},
    {"calls of several frames", 3 * 17280, 1},
};

class Split : public testing::TestWithParam<fake::Geometry> {};

TEST_P(Split, EveryProfileGivesTheHostWhatOneCallGives) {
    const fake::Geometry g = GetParam();
    std::mt19937 rng(g.rate + g.mode * 7 + g.quantization * 131 + g.type * 1009);
    const bool wav = g.type >= OUTPUT_WAV;
    const uint32_t frame = wav ? 1024 : g.input_bytes();
    std::vector<uint8_t> pcm(5 * frame + 41);
    for (auto &b : pcm) b = static_cast<uint8_t>(rng());
    for (int abandon : {0, 1}) {
        const Recording whole = encode(g, pcm, {static_cast<uint32_t>(pcm.size())}, abandon);
        for (const Profile &p : profiles)
            for (int round = 0; round < 3; ++round) {
                const uint32_t largest = p.largest != 0 ? p.largest : frame / 3;
                const uint32_t step = p.step != 0 ? p.step : g.channels() * g.in_width();
                const Recording split =
                    encode(g, pcm, fake::random_split(pcm.size(), largest, rng, step), abandon);
                ASSERT_EQ(split.bytes, whole.bytes) << p.name << ", abandon " << abandon;
                if (!wav) {
                    ASSERT_EQ(split.calls, whole.calls) << p.name << ", abandon " << abandon;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryGeometry, Split, testing::ValuesIn(fake::every_geometry()),
                         [](const auto &p) { return p.param.name(); });

}  // namespace
