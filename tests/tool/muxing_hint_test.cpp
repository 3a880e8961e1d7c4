// SPDX-License-Identifier: MIT
// Which multiplexer the tool names after an LPCM encode, for every kind of
// stream: mplex where it muxes correctly, ffmpeg's DVD muxer for 16-bit
// 7.1, a word where neither takes it, nothing after a header.
#include <gtest/gtest.h>

#include "commands/muxing_hint.h"

namespace brevak_tool {
namespace {

enum class named { mplex, ffmpeg, neither, nothing, bdav };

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
        // mplex refuses 8 channels and 192 kHz.
        {OUTPUT_DVD, 48000, 8, 16, false, named::ffmpeg},  {OUTPUT_DVD, 96000, 8, 16, false, named::ffmpeg},
        {OUTPUT_DVD, 48000, 8, 24, false, named::neither}, {OUTPUT_DVD, 192000, 2, 16, false, named::neither},
        // Muxers read no parameter header.
        {OUTPUT_DVD, 48000, 2, 16, true, named::nothing},  {OUTPUT_BDAV, 48000, 2, 16, true, named::nothing},
        {OUTPUT_BDAV, 48000, 6, 24, false, named::bdav},   {OUTPUT_WAV, 48000, 2, 16, true, named::nothing},
    };
    for (const step_case &c : cases) {
        const muxing_facts s{&form_of(c.output_type), c.rate, c.channels, c.bits, c.header};
        EXPECT_EQ(what(next_step(s, "a.lpcm")), c.want)
            << c.output_type << " " << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits";
    }
}

TEST(NextStep, TheLineCarriesTheStreamsParametersAndAShellWord) {
    const muxing_facts s{&form_of(OUTPUT_DVD), 48000, 6, 20, false};
    EXPECT_EQ(*next_step(s, "my film's.lpcm"),
              "to multiplex with MPEG-2 video: mplex -f 8 -L 48000:6:20 -o OUT.mpg VIDEO.m2v 'my film'\\''s.lpcm'");
    EXPECT_EQ(shell_word("plain-name_1.lpcm"), "plain-name_1.lpcm");
    EXPECT_EQ(shell_word(""), "''");
}

}  // namespace
}  // namespace brevak_tool
