// SPDX-License-Identifier: MIT
// The command line's times and ratios: each form to the frames it spans at
// a rate, and the texts that are refused, with why.
#include <gtest/gtest.h>

#include <string>

#include "base/time_values.h"

namespace {

using brevak_tool::parse_ratio;
using brevak_tool::parse_span;
using brevak_tool::parse_time;

struct time_case {
    const char *text;
    uint32_t rate;
    int64_t frames;
};

TEST(TimeValues, EachFormSpansItsFramesAtTheRate) {
    const time_case cases[] = {
        {"1601", 48000, 1601},               // whole numbers count frames at any rate
        {"1601", 96000, 1601},
        {"-1601", 48000, -1601},
        {"0", 48000, 0},
        {"250ms", 48000, 12000},
        {"-1.5s", 48000, -72000},
        {"1.5s", 44100, 66150},
        {"0.00001s", 48000, 0},              // 0.48 of a frame
        {"0.0000105s", 48000, 1},            // 0.504
        {"0.5ms", 44100, 22},                // 22.05
        {"10.4166666s", 48000, 500000},      // 499999.9968: to the nearest, not down
        {"00:00:01.500", 48000, 72000},
        {"01:02:03.25", 48000, 178716000},   // 3723.25 s
        {"100:00:00", 48000, 17280000000},   // past 32 bits
        {"1@25", 48000, 1920},
        {"1@24000/1001", 48000, 2002},
        {"1@30000/1001", 48000, 1602},       // 1601.6
        {"5@30000/1001", 48000, 8008},
        {"3@30000/1001", 44100, 4414},       // 4414.41
        {"172800@24000/1001", 48000, 345945600},  // two hours of film frames
        {"-2@25", 48000, -3840},
        {"1@48000", 48000, 1},
    };
    for (const auto &c : cases) {
        std::string why;
        const auto t = parse_time(c.text, why);
        ASSERT_TRUE(t) << c.text << ": " << why;
        EXPECT_EQ(t->frames_at(c.rate), c.frames) << c.text << " at " << c.rate;
    }
}

TEST(TimeValues, HalvesRoundAwayFromZero) {
    std::string why;
    // 1/96000 s at 48000 Hz is half a frame either way.
    const auto t = parse_time("1@96000", why), n = parse_time("-1@96000", why);
    ASSERT_TRUE(t && n);
    EXPECT_EQ(t->frames_at(48000), 1);
    EXPECT_EQ(n->frames_at(48000), -1);
}

TEST(TimeValues, RefusesWhatCouldBeMisread) {
    const std::pair<const char *, const char *> cases[] = {
        {"1.5", "give a unit"},           // seconds or samples? neither is assumed
        {"", "a time is"},
        {"-", "a time is"},
        {"1.5x", "a time is"},
        {"s", "a time is"},
        {"1.s", "a time is"},
        {"1e3s", "a time is"},
        {"+5", "a time is"},
        {"01:60:00", "below 60"},
        {"00:00:60", "below 60"},
        {"00:1:00", "HH:MM:SS"},
        {"00:00:1.5", "HH:MM:SS"},
        {"1:30", "a time is"},           // MM:SS is not taken: HH:MM:SS only
        {"2@23.976", "exact: 24000/1001"},
        {"2@0", "numerator of 0"},
        {"2@24/0", "denominator of 0"},
        {"1.5@24", "whole count of frames"},
        {"1000000000000000", "too many"},
        {"0.1234567891s", "a time is"},  // 10 fraction digits
    };
    for (const auto &[text, fragment] : cases) {
        std::string why;
        EXPECT_FALSE(parse_time(text, why)) << text;
        EXPECT_NE(why.find(fragment), std::string::npos) << text << ": " << why;
    }
}

TEST(Ratios, InLowestTermsOrRefused) {
    const struct {
        const char *text;
        uint64_t num, den;
    } good[] = {{"25/24", 25, 24}, {"50/48", 25, 24}, {"1001/1000", 1001, 1000}, {"2", 2, 1}, {"24000/24000", 1, 1}};
    for (const auto &c : good) {
        std::string why;
        const auto r = parse_ratio(c.text, why);
        ASSERT_TRUE(r) << c.text << ": " << why;
        EXPECT_EQ(*r, (brevak_tool::ratio{c.num, c.den})) << c.text;
    }
    const std::pair<const char *, const char *> bad[] = {
        {"0", "numerator of 0"}, {"3/0", "denominator of 0"}, {"0/3", "numerator of 0"}, {"1.04", "P/Q"},
        {"25/", "P/Q"},          {"/24", "P/Q"},              {"-25/24", "P/Q"},         {"1000001/1", "at most"},
        {"25/24/1", "P/Q"},
    };
    for (const auto &[text, fragment] : bad) {
        std::string why;
        EXPECT_FALSE(parse_ratio(text, why)) << text;
        EXPECT_NE(why.find(fragment), std::string::npos) << text << ": " << why;
    }
}

TEST(Spans, SplitAtTheColonThatLeavesATimeOnEachSide) {
    const struct {
        const char *text;
        int64_t start;
        int64_t end;  // -1: none
    } good[] = {
        {"48000", 48000, -1},
        {"1s:2s", 48000, 96000},
        {"00:00:01.000", 48000, -1},
        {"1s:00:00:02", 48000, 96000},
        {"00:00:01:96000", 48000, 96000},
        {"00:00:01.5:00:00:02.5", 72000, 120000},
        {"0:1@25", 0, 1920},
    };
    for (const auto &c : good) {
        std::string why;
        const auto s = parse_span(c.text, why);
        ASSERT_TRUE(s) << c.text << ": " << why;
        EXPECT_EQ(s->first.frames_at(48000), c.start) << c.text;
        EXPECT_EQ(s->second ? s->second->frames_at(48000) : -1, c.end) << c.text;
    }
    const std::pair<const char *, const char *> bad[] = {
        {"10:00:01:00", "two ways"},  // 10 : 00:01:00, or 10:00:01 : 00
        {"1s:2s:3s:4s:5s", "two times at most"},
        {"-1s:2s", "not negative"},
        {"1s:-2s", "not negative"},
        {"1s:", "a time is"},
        {"1.5:2s", "give a unit"},
    };
    for (const auto &[text, fragment] : bad) {
        std::string why;
        EXPECT_FALSE(parse_span(text, why)) << text;
        EXPECT_NE(why.find(fragment), std::string::npos) << text << ": " << why;
    }
}

}  // namespace
