// SPDX-License-Identifier: MIT
// Which multiplexer the tool names after an LPCM encode, for every kind of
// stream: mplex where it muxes correctly, ffmpeg's DVD muxer for 16-bit
// 7.1 at 48 kHz, why neither takes it, a word after a header; and the
// layout DVD decoders play a count as.
#include <gtest/gtest.h>

#include "audio/channel_layouts.h"
#include "commands/muxing_hint.h"

namespace brevak_tool {
namespace {

enum class named { mplex, ffmpeg, neither, header, nothing, bdav };

struct step_case {
    uint32_t output_type, rate, channels, bits;
    bool header;
    named want;
};

named what(const std::optional<std::string> &line) {
    if (!line) return named::nothing;
    if (line->find("mplex -f 8 -L") != std::string::npos) return named::mplex;
    if (line->find("ffmpeg -i VIDEO.m2v") != std::string::npos) return named::ffmpeg;
    if (line->find("Blu-ray muxer") != std::string::npos) return named::bdav;
    if (line->find("without --header") != std::string::npos) return named::header;
    return named::neither;
}

TEST(NextStep, NamesTheMultiplexerThatTakesTheStream) {
    const step_case cases[] = {
        {OUTPUT_DVD, 48000, 1, 16, false, named::mplex},   {OUTPUT_DVD, 48000, 7, 24, false, named::mplex},
        {OUTPUT_DVD, 48000, 6, 20, false, named::mplex},   {OUTPUT_DVD, 96000, 4, 16, false, named::mplex},
        {OUTPUT_DVD, 96000, 3, 20, false, named::mplex},   {OUTPUT_DVD, 96000, 2, 24, false, named::mplex},
        // Above 6.144 Mbit/s at 96 kHz mplex under-runs.
        {OUTPUT_DVD, 96000, 5, 16, false, named::neither}, {OUTPUT_DVD, 96000, 6, 20, false, named::neither},
        {OUTPUT_DVD, 96000, 3, 24, false, named::neither},
        // mplex refuses 8 channels and 192 kHz; ffmpeg's pcm_dvd refuses
        // 96 kHz 7.1 (12.288 Mbit/s).
        {OUTPUT_DVD, 48000, 8, 16, false, named::ffmpeg},  {OUTPUT_DVD, 96000, 8, 16, false, named::neither},
        {OUTPUT_DVD, 48000, 8, 24, false, named::neither}, {OUTPUT_DVD, 192000, 2, 16, false, named::neither},
        // Muxers read no parameter header.
        {OUTPUT_DVD, 48000, 2, 16, true, named::header},   {OUTPUT_BDAV, 48000, 2, 16, true, named::nothing},
        {OUTPUT_BDAV, 48000, 6, 24, false, named::bdav},   {OUTPUT_WAV, 48000, 2, 16, true, named::nothing},
    };
    for (const step_case &c : cases) {
        const muxing_facts s{&form_of(c.output_type), c.rate, c.channels, c.bits, c.header};
        EXPECT_EQ(what(next_step(s, "a.lpcm")), c.want)
            << c.output_type << " " << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits";
    }
}

TEST(NextStep, WhereNoMultiplexerTakesTheStreamItSaysWhy) {
    const struct {
        uint32_t rate, channels, bits;
        const char *why;
    } cases[] = {
        {192000, 2, 16, "mplex and ffmpeg's DVD muxer take 48000 and 96000 Hz only"},
        {48000, 8, 24, "mplex takes no 8 channels, and ffmpeg's DVD muxer reads these frames at 16 bits only"},
        {96000, 5, 16, "7.680 Mbit/s is above DVD-Video's 6.144 (mplex under-runs above it)"},
        {96000, 8, 16,
         "12.288 Mbit/s is above DVD-Video's 6.144 (mplex takes no 8 channels, ffmpeg's pcm_dvd refuses the bit "
         "rate)"},
    };
    for (const auto &c : cases) {
        const muxing_facts s{&form_of(OUTPUT_DVD), c.rate, c.channels, c.bits, false};
        EXPECT_EQ(*next_step(s, "a.lpcm"), "no DVD multiplexer the tool knows takes " + std::to_string(c.rate) +
                                               " Hz " + std::to_string(c.bits) + "-bit " +
                                               std::to_string(c.channels) + "-channel LPCM: " + c.why);
    }
}

TEST(NextStep, TheLineCarriesTheStreamsParametersAndAShellWord) {
    const muxing_facts s{&form_of(OUTPUT_DVD), 48000, 6, 20, false};
    EXPECT_EQ(*next_step(s, "my film's.lpcm"),
              "to multiplex with MPEG-2 video: mplex -f 8 -L 48000:6:20 -o OUT.mpg VIDEO.m2v 'my film'\\''s.lpcm'");
    EXPECT_EQ(shell_word("plain-name_1.lpcm"), "plain-name_1.lpcm");
    EXPECT_EQ(shell_word(""), "''");
}

uint32_t mask_of(const char *layout) {
    uint32_t mask = 0;
    const auto positions = named_layout(layout);
    for (const uint32_t p : *positions) mask |= p;
    return mask;
}

TEST(DvdLayoutWarning, NamesTheLayoutDecodersPlayInstead) {
    const struct {
        const char *layout;
        const char *decoded;  // nullptr: decoders take this one
    } cases[] = {
        {"mono", nullptr},      {"stereo", nullptr},        {"3.0", "2.1"},    {"2.1", nullptr},
        {"quad", "4.0"},        {"4.0", nullptr},           {"5.0", nullptr},  {"5.0(side)", "5.0"},
        {"5.1", nullptr},       {"5.1(side)", "5.1"},       {"6.1", nullptr},  {"hexagonal", "5.1"},
        {"7.1", nullptr},       {"7.1(wide)", "7.1"},       {"octagonal", "7.1"},
    };
    for (const auto &c : cases) {
        const auto channels = static_cast<uint32_t>(named_layout(c.layout)->size());
        const auto w = dvd_layout_warning(channels, mask_of(c.layout));
        ASSERT_EQ(w.has_value(), c.decoded != nullptr) << c.layout;
        if (!w) continue;
        EXPECT_EQ(w->code, "W004");
        EXPECT_EQ(w->level, severity::warning);
        EXPECT_EQ(w->text, "DVD LPCM states no layout: decoders (ffmpeg's pcm_dvd and the players built on it) take " +
                               std::to_string(channels) + " channels as " + c.decoded + ", not as this " + c.layout);
    }
    // Nothing to say of channels with no known positions, or a count DVD
    // LPCM does not carry.
    EXPECT_FALSE(dvd_layout_warning(4, 0));
    EXPECT_FALSE(dvd_layout_warning(9, 0x7FF));
}

}  // namespace
}  // namespace brevak_tool
