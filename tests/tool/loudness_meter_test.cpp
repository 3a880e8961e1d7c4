// SPDX-License-Identifier: MIT
// The loudness meter's threads against one libebur128 state fed in the
// caller's thread: the same figures to the last bit, however the true peak
// is shared out and whatever the blocks' sizes; and on EBU's test signals
// for loudness meters, the figures those signals are made to give.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "audio/channel_layouts.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"

namespace {

using namespace brevak_tool;

constexpr uint32_t rate = 48000;
constexpr double pi = 3.14159265358979323846;

struct segment {
    double dbfs, seconds;
};

struct signal {
    std::vector<uint32_t> positions;
    uint32_t bytes;  // per sample: 2 or 3
    std::vector<uint8_t> pcm;
};

// A sine at each segment's level in every channel (channel c a little
// higher in frequency), phase continuous; little-endian PCM.
signal sines(const std::vector<uint32_t> &positions, uint32_t bytes, const std::vector<segment> &segments,
             double freq = 1000, double phase = 0) {
    signal s{positions, bytes, {}};
    const double full = bytes == 2 ? 32767 : 8388607;
    uint64_t i = 0;
    for (const segment &g : segments) {
        const double amp = std::pow(10.0, g.dbfs / 20) * full;
        for (const auto end = i + static_cast<uint64_t>(g.seconds * rate); i < end; ++i) {
            for (size_t c = 0; c < positions.size(); ++c) {
                const double f = freq * (1 + 0.01 * static_cast<double>(c));
                const auto v = static_cast<int32_t>(std::lround(amp * std::sin(2 * pi * f * static_cast<double>(i) / rate + phase)));
                for (uint32_t b = 0; b < bytes; ++b) s.pcm.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
    }
    return s;
}

// What level_meter measured before it had threads: one state, all modes.
loudness reference(const signal &s) {
    const auto channels = static_cast<unsigned>(s.positions.size());
    ebur128_state *st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(st, c, loudness_role(s.positions[c]));
    std::vector<int32_t> wide(s.pcm.size() / s.bytes);
    for (size_t i = 0; i < wide.size(); ++i) {
        const uint8_t *p = s.pcm.data() + i * s.bytes;
        wide[i] = s.bytes == 2 ? static_cast<int32_t>(static_cast<int16_t>(p[0] | p[1] << 8)) * 65536
                               : static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                      static_cast<uint32_t>(p[1]) << 16 |
                                                      static_cast<uint32_t>(p[2]) << 24);
    }
    ebur128_add_frames_int(st, wide.data(), wide.size() / channels);
    loudness l{};
    ebur128_loudness_global(st, &l.integrated_lufs);
    ebur128_loudness_range(st, &l.range_lu);
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double tp = 0;
        ebur128_true_peak(st, c, &tp);
        peak = std::max(peak, tp);
    }
    ebur128_destroy(&st);
    l.true_peak_dbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
    return l;
}

// Fed in blocks of uneven sizes: single frames, a few thousand, several
// slots' worth at once.
loudness threaded(const signal &s, unsigned groups) {
    auto m = loudness_meter::create(s.positions, rate, s.bytes, groups);
    EXPECT_NE(m, nullptr);
    const size_t frame = s.positions.size() * s.bytes;
    const size_t sizes[] = {1, 4099, 777777, 3, 65536};
    size_t at = 0;
    for (size_t k = 0; at < s.pcm.size(); ++k) {
        const size_t n = std::min(sizes[k % std::size(sizes)] * frame, s.pcm.size() - at);
        m->add(s.pcm.data() + at, n);
        at += n;
    }
    return m->result();
}

// The threads' figures, checked against one state's.
loudness same_as_one_state(const signal &s, std::initializer_list<unsigned> peak_groups) {
    const loudness want = reference(s);
    loudness got{};
    for (const unsigned groups : peak_groups) {
        SCOPED_TRACE(groups);
        got = threaded(s, groups);
        EXPECT_EQ(got.integrated_lufs, want.integrated_lufs);
        EXPECT_EQ(got.range_lu, want.range_lu);
        EXPECT_EQ(got.true_peak_dbtp, want.true_peak_dbtp);
    }
    return got;
}

const std::vector<uint32_t> stereo{FL, FR};

TEST(LoudnessMeter, IntegratedLoudnessOfEbuTestSignals) {
    struct {
        std::vector<segment> segments;
        double lufs;
    } cases[] = {
        {{{-23, 20}}, -23},
        {{{-33, 20}}, -33},
        {{{-36, 10}, {-23, 60}, {-36, 10}}, -23},
        {{{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23},
        {{{-26, 20}, {-20, 20.1}, {-26, 20}}, -23},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lufs);
        EXPECT_NEAR(same_as_one_state(sines(stereo, 2, c.segments), {2}).integrated_lufs, c.lufs, 0.1);
    }
}

TEST(LoudnessMeter, LoudnessRangeOfEbuTestSignals) {
    struct {
        std::vector<segment> segments;
        double lu;
    } cases[] = {
        {{{-20, 20}, {-30, 20}}, 10},
        {{{-20, 20}, {-15, 20}}, 5},
        {{{-40, 20}, {-20, 20}}, 20},
        {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lu);
        EXPECT_NEAR(same_as_one_state(sines(stereo, 3, c.segments), {1}).range_lu, c.lu, 0.1);
    }
}

// A quarter of the rate, 45 degrees off: every sample is 3 dB below the
// peak between them, which the oversampling must find.
TEST(LoudnessMeter, TruePeakBetweenSamples) {
    const signal s = sines(stereo, 2, {{-6.0206, 5}}, rate / 4.0, pi / 4);
    EXPECT_NEAR(same_as_one_state(s, {1, 2}).true_peak_dbtp, -6.02, 0.2);
}

// LFE weighs nothing, the surrounds more; the peak counts every channel.
TEST(LoudnessMeter, SurroundChannelsKeepTheirRoles) {
    const signal s = sines({FL, FR, FC, LFE, SL, SR, BL, BR}, 3, {{-30, 4}, {-18, 4}});
    same_as_one_state(s, {1, 3, 8});
    signal quiet_lfe = sines({FL, FR, LFE}, 2, {{-40, 4}});
    const signal loud = sines({FL, FR, LFE}, 2, {{-10, 4}});
    for (size_t i = 4; i < quiet_lfe.pcm.size(); i += 6)  // the LFE's bytes of each frame
        std::copy_n(loud.pcm.data() + i, 2, quiet_lfe.pcm.data() + i);
    const loudness l = threaded(quiet_lfe, 3);
    EXPECT_NEAR(l.true_peak_dbtp, -10, 0.3);
    EXPECT_EQ(l.integrated_lufs, reference(sines({FL, FR, 0}, 2, {{-40, 4}})).integrated_lufs);
}

TEST(LoudnessMeter, NothingAddedIsSilence) {
    auto m = loudness_meter::create(stereo, rate, 2, 2);
    ASSERT_NE(m, nullptr);
    const loudness l = m->result();
    EXPECT_EQ(l.integrated_lufs, -HUGE_VAL);
    EXPECT_EQ(l.true_peak_dbtp, -HUGE_VAL);
    EXPECT_EQ(m->result().range_lu, l.range_lu);  // result() again: the same
}

TEST(LoudnessMeter, LevelMeterMeasuresLoudnessOnRequestOnly) {
    const signal s = sines(stereo, 2, {{-23, 3}});
    level_meter plain(stereo, rate, 2, false), loud(stereo, rate, 2, true);
    plain.add(s.pcm.data(), s.pcm.size());
    loud.add(s.pcm.data(), s.pcm.size());
    EXPECT_FALSE(plain.measured().has_value());
    ASSERT_TRUE(loud.measured().has_value());
    EXPECT_EQ(loud.measured()->integrated_lufs, reference(s).integrated_lufs);
    EXPECT_EQ(plain.peak_dbfs(), loud.peak_dbfs());
}

}  // namespace
