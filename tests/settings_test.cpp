// SPDX-License-Identifier: MIT
// Settings defaults, the eight checks and the enumeration of findings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/message_texts.h"

using texts::with;

namespace {

// Tests the settings checks through the public calls. A record that passes comes from
// fake::settings(), a test spoils some of its fields, and the returned code and the message are
// compared with what is expected. The message lands either in the last-error text or in a
// fake::Host's errors, depending on whether the host answers "err_printf". The module keeps the
// position of an enumeration and its chosen reporter between calls, so the order of calls inside a
// test is part of what it tests.
std::string last_error() { return brevakGetLastErrString(); }

// Walks an enumeration to its end; returns the codes in order.
std::vector<int32_t> enumerate(callback_lookup lookup, const brevak_settings &s, int32_t stream,
                               uint32_t rate) {
    // The record, stream and rate are handed over again on every step, because brevakCheckNext
    // judges what it is given now and takes nothing from the first call but the position and the
    // reporter.
    std::vector<int32_t> codes;
    for (int32_t r = brevakCheckFirst(lookup, &s, stream, rate); r != BREVAK_OK;
         r = brevakCheckNext(&s, stream, rate)) {
        codes.push_back(r);
        // Stops after the seventeenth code, so a runaway enumeration fails the caller's comparison
        // instead of hanging the test.
        if (codes.size() > 16) break;  // an enumeration that never ends
    }
    return codes;
}

// The empty text holds only while nothing in the process has reported yet, so this test must run
// before those that leave a message behind.
TEST(LastError, EmptyAtLoadAndAlwaysTheSamePointer) {
    const char *first = brevakGetLastErrString();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "");
    // A null record is refused with a message, so the pointer is compared again after the text
    // behind it has changed.
    brevakCheckSettings(nullptr, 0, 48000);
    EXPECT_EQ(brevakGetLastErrString(), first);
}

TEST(Defaults, FillEverythingButSampleCount) {
    brevak_settings s;
    // With every byte set to 0xA5, a field that brevakDefaults leaves out shows up as 0xA5A5A5A5
    // and cannot pass for a default of 0.
    std::memset(&s, 0xA5, sizeof s);
    // Set after the fill, so that the last expectation can tell a kept value from an overwritten
    // one.
    s.sample_count = 123456;
    EXPECT_EQ(brevakDefaults(&s), BREVAK_OK);
    EXPECT_EQ(s.channel_mode, 1u);
    EXPECT_EQ(s.reserved, 4u);
    EXPECT_EQ(s.emphasis, 0u);
    EXPECT_EQ(s.mute, 0u);
    EXPECT_EQ(s.quantization, 0u);
    EXPECT_EQ(s.dynamic_range, 128u);
    EXPECT_EQ(s.output_type, OUTPUT_DVD);
    EXPECT_EQ(s.sample_count, 123456u);
}

TEST(Defaults, PassAtEveryRateAndEveryStreamTypeButVcdAndSvcd) {
    const brevak_settings s = fake::settings();
    for (uint32_t rate : {48000u, 96000u, 192000u}) {
        // Leaves out 1 and 3, the stream numbers refused as VCD and SVCD. The negative and the
        // huge value show that unknown numbers pass.
        for (int32_t stream : {0, 2, 4, -1, 0x7FFFFFFF}) {
            brevakCheckSettings(nullptr, 0, rate);  // leaves a message behind
            EXPECT_EQ(brevakCheckSettings(&s, stream, rate), BREVAK_OK) << rate << " " << stream;
            EXPECT_EQ(last_error(), "") << "the check empties the text before it runs";
        }
    }
}

// Every channel mode against every form: what each takes, and the text of
// each refusal. A mode no form takes keeps the old text and values; a mode
// BDAV alone refuses gets BDAV's own. An output type that names no form
// refuses only what no form takes.
TEST(ChannelModes, EachFormTakesItsModesAndRefusesTheRestWithItsText) {
    for (uint32_t mode = 0; mode <= 16; ++mode) {
        const bool no_form = mode == 8 || mode >= 10;
        const bool odd_count = mode == 2 || mode == 4 || mode == 6;
        for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV, OUTPUT_WAV, OUTPUT_WAV_EXTENSIBLE, OUTPUT_WAVE64, 7u}) {
            brevak_settings s = fake::settings(type, mode);
            const bool refused = no_form || (type == OUTPUT_BDAV && odd_count);
            const int32_t got = brevakCheckSettings(&s, 0, 48000);
            if (type == 7u) {
                EXPECT_EQ(got, no_form ? BREVAK_ERR_CHANNELS : BREVAK_ERR_OUTPUT_TYPE) << mode;
                continue;
            }
            EXPECT_EQ(got, refused ? BREVAK_ERR_CHANNELS : BREVAK_OK) << mode << " " << type;
            if (no_form) {
                EXPECT_EQ(last_error(), with(texts::channels, mode));
            } else if (refused) {
                EXPECT_EQ(last_error(), with(texts::channels_bdav, mode));
            }
            audio_object *a = brevakNew(nullptr, &s, nullptr, nullptr, 48000);
            EXPECT_EQ(a != nullptr, !refused) << mode << " " << type;
            brevakFree(a);
        }
    }
}

TEST(Defaults, SixteenBitsEverywhereTwentyAndTwentyFourWhereTheFormCarriesThem) {
    // In quantization, 1 stands for 20 bits and 2 for 24. The value 0, 16 bits, has no row because
    // the channel mode test already passes it for each form.
    struct Case {
        uint32_t type, quantization;
        bool valid;
    };
    // Plain WAV is the one form here that takes 2 but not 1; WAV extensible and Wave64 take 20
    // bits as well. Values from 3 up are refused for any form.
    const Case cases[] = {
        {OUTPUT_DVD, 1, true},  {OUTPUT_DVD, 2, true},  {OUTPUT_BDAV, 1, true},
        {OUTPUT_BDAV, 2, true}, {OUTPUT_WAV, 2, true},  {OUTPUT_WAV, 1, false},
        {OUTPUT_DVD, 3, false}, {OUTPUT_BDAV, 4, false}, {OUTPUT_WAV, 3, false},
        {OUTPUT_WAV_EXTENSIBLE, 1, true}, {OUTPUT_WAV_EXTENSIBLE, 2, true}, {OUTPUT_WAVE64, 1, true},
        {OUTPUT_WAVE64, 3, false},
    };
    // Modes 0, 1, 5 and 9 are valid for each form and the three rates are valid too, so
    // quantization is the only thing left to refuse. The 13 rows give 13 * 4 * 3 = 156
    // combinations.
    for (const Case &c : cases)
        for (uint32_t mode : {0u, 1u, 5u, 9u})
            for (uint32_t rate : {48000u, 96000u, 192000u}) {
                brevak_settings s = fake::settings(c.type, mode);
                s.quantization = c.quantization;
                EXPECT_EQ(brevakCheckSettings(&s, 0, rate),
                          c.valid ? BREVAK_OK : BREVAK_ERR_QUANTIZATION)
                    << c.type << " " << c.quantization << " " << mode << " " << rate;
                audio_object *a = brevakNew(nullptr, &s, nullptr, nullptr, rate);
                EXPECT_EQ(a != nullptr, c.valid);
                brevakFree(a);
            }
}

// One row of the table: change spoils a passing record, and rate and stream are passed beside it.
// A row must cause exactly one finding, since the test expects the enumeration to end right after
// it. change is a plain function pointer, so the lambdas in the table cannot capture.
struct SingleFinding {
    const char *name;
    void (*change)(brevak_settings &);
    uint32_t rate;
    int32_t stream;
    int32_t code;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const SingleFinding &c, std::ostream *os) { *os << c.name; }

class Checks : public ::testing::TestWithParam<SingleFinding> {};

// One finding: its code and text, into the last-error text or the host's
// reporter, and nothing more to enumerate after it.
TEST_P(Checks, ReportTheFindingWithItsCodeAndValues) {
    const SingleFinding &c = GetParam();
    brevak_settings s = fake::settings();
    c.change(s);

    // brevakCheckSettings also starts an enumeration, so the brevakCheckNext below goes on from
    // its finding and must find no second one.
    EXPECT_EQ(brevakCheckSettings(&s, c.stream, c.rate), c.code);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(brevakCheckNext(&s, c.stream, c.rate), BREVAK_OK);

    fake::Host host;
    // The same finding again, now with a host that answers "err_printf". The last-error text still
    // holds the message from the first half, so finding it empty afterwards shows that this call
    // cleared it.
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, c.stream, c.rate), c.code);
    EXPECT_EQ(host.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(last_error(), "") << "a host reporter receives the message instead";
    EXPECT_EQ(brevakCheckNext(&s, c.stream, c.rate), BREVAK_OK);
    // Reaching the end must not report anything, so the count stays at one.
    EXPECT_EQ(host.errors.size(), 1u);
}

// For rows whose finding comes from the rate or the stream, which are arguments and not fields of
// the record.
void nothing(brevak_settings &) {}

INSTANTIATE_TEST_SUITE_P(
    Table, Checks,
    ::testing::Values(
        SingleFinding{"rate44100", nothing, 44100, 0, BREVAK_ERR_SAMPLE_RATE,
                      with(texts::sample_rate, 44100)},
        SingleFinding{"rate0", nothing, 0, 0, BREVAK_ERR_SAMPLE_RATE, with(texts::sample_rate, 0)},
        SingleFinding{"rateHuge", nothing, 0xFFFFFFFFu, 0, BREVAK_ERR_SAMPLE_RATE,
                      with(texts::sample_rate, -1)},
        SingleFinding{"channels8", [](brevak_settings &s) { s.channel_mode = 8; }, 48000, 0,
                      BREVAK_ERR_CHANNELS, "P007:Invalid number of PCM audio channels (8), range is 0 .. 1"},
        SingleFinding{"channels2Bdav",
                      [](brevak_settings &s) {
                          s.channel_mode = 2;
                          s.output_type = OUTPUT_BDAV;
                      },
                      48000, 0, BREVAK_ERR_CHANNELS,
                      "P007:Invalid number of PCM audio channels (2) for BDAV output, must be 0, "
                      "1, 3, 5, 7 or 9"},
        SingleFinding{"channelsAllOnes", [](brevak_settings &s) { s.channel_mode = 0xFFFFFFFFu; },
                      48000, 0, BREVAK_ERR_CHANNELS, with(texts::channels, -1)},
        SingleFinding{"channels10", [](brevak_settings &s) { s.channel_mode = 10; }, 96000, 0,
                      BREVAK_ERR_CHANNELS, with(texts::channels, 10)},
        SingleFinding{"mute2", [](brevak_settings &s) { s.mute = 2; }, 48000, 0, BREVAK_ERR_MUTE,
                      "P008:Invalid PCM audio mute flag (2), range is 0 .. 1"},
        SingleFinding{"muteNegative", [](brevak_settings &s) { s.mute = 0x80000000u; }, 48000, 0,
                      BREVAK_ERR_MUTE, with(texts::mute, INT32_MIN)},
        SingleFinding{"quantization3", [](brevak_settings &s) { s.quantization = 3; }, 48000, 0,
                      BREVAK_ERR_QUANTIZATION,
                      "P009:Invalid PCM audio quantization (3), must be 0 (16-bit), 1 (20-bit) or "
                      "2 (24-bit)"},
        SingleFinding{"quantizationAllOnes",
                      [](brevak_settings &s) { s.quantization = 0xFFFFFFFFu; }, 96000, 0,
                      BREVAK_ERR_QUANTIZATION, with(texts::quantization, -1)},
        SingleFinding{"quantization20BitWav",
                      [](brevak_settings &s) {
                          s.quantization = 1;
                          s.output_type = OUTPUT_WAV;
                      },
                      48000, 0, BREVAK_ERR_QUANTIZATION,
                      "P009:Invalid PCM audio quantization (1) for WAV output, must be 0 (16-bit) "
                      "or 2 (24-bit)"},
        SingleFinding{"quantization1WithNoForm",
                      [](brevak_settings &s) {
                          s.quantization = 1;
                          s.output_type = 7;
                      },
                      48000, 0, BREVAK_ERR_OUTPUT_TYPE, texts::output_type},
        SingleFinding{"emphasis2", [](brevak_settings &s) { s.emphasis = 2; }, 96000, 0,
                      BREVAK_ERR_EMPHASIS, "P010:Invalid PCM audio emphasis (2), range is 0 .. 1"},
        SingleFinding{"emphasisAt96k", [](brevak_settings &s) { s.emphasis = 1; }, 96000, 0,
                      BREVAK_ERR_EMPHASIS, texts::emphasis_rate},
        SingleFinding{"emphasisAt192k", [](brevak_settings &s) { s.emphasis = 1; }, 192000, 0,
                      BREVAK_ERR_EMPHASIS, texts::emphasis_rate},
        SingleFinding{"outputType5", [](brevak_settings &s) { s.output_type = 5; }, 48000, 0,
                      BREVAK_ERR_OUTPUT_TYPE,
                      "P012:Invalid output type, only DVD, BDAV, WAV, WAV extensible and Wave64 are "
                      "available now"},
        SingleFinding{"outputTypeAllOnes", [](brevak_settings &s) { s.output_type = 0xFFFFFFFFu; },
                      48000, 0, BREVAK_ERR_OUTPUT_TYPE, texts::output_type},
        SingleFinding{"vcd", nothing, 48000, 1, BREVAK_ERR_VCD,
                      "P004:Invalid audio type (PCM) for VCD, should be MPEG"},
        SingleFinding{"svcd", nothing, 96000, 3, BREVAK_ERR_SVCD,
                      "P005:Invalid audio type (PCM) for SVCD, should be MPEG"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Checks, EmphasisOnAtAWrongRateIsTwoFindings) {
    brevak_settings s = fake::settings();
    s.emphasis = 1;
    EXPECT_EQ(brevakCheckFirst(nullptr, &s, 0, 44100), BREVAK_ERR_SAMPLE_RATE);
    EXPECT_EQ(last_error(), with(texts::sample_rate, 44100));
    EXPECT_EQ(brevakCheckNext(&s, 0, 44100), BREVAK_ERR_EMPHASIS);
    EXPECT_EQ(last_error(), texts::emphasis_rate);
    EXPECT_EQ(brevakCheckNext(&s, 0, 44100), BREVAK_OK);
}

// Every check finds at once: each is reported once, in check order.
TEST(Enumeration, ReportsEveryFindingOnceInCheckOrder) {
    brevak_settings s = fake::settings();
    s.channel_mode = 8;
    s.mute = 7;
    s.quantization = 3;
    s.emphasis = 1;
    s.output_type = 9;
    fake::Host host;
    EXPECT_EQ(enumerate(host.lookup(), s, 3, 22050),
              (std::vector<int32_t>{BREVAK_ERR_SAMPLE_RATE, BREVAK_ERR_CHANNELS, BREVAK_ERR_MUTE,
                                    BREVAK_ERR_QUANTIZATION, BREVAK_ERR_EMPHASIS,
                                    BREVAK_ERR_OUTPUT_TYPE, BREVAK_ERR_SVCD}));
    EXPECT_EQ(host.errors, (std::vector<std::string>{
                               with(texts::sample_rate, 22050), with(texts::channels, 8),
                               with(texts::mute, 7), with(texts::quantization, 3),
                               texts::emphasis_rate, texts::output_type,
                               texts::svcd_stream}));
    // Finished: further calls report nothing until an enumeration restarts.
    EXPECT_EQ(brevakCheckNext(&s, 3, 22050), BREVAK_OK);
    EXPECT_EQ(host.errors.size(), 7u);
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 3, 22050), BREVAK_ERR_SAMPLE_RATE);
    EXPECT_EQ(host.errors.size(), 8u);
}

TEST(Enumeration, NullRecordInTheMiddleKeepsTheCount) {
    brevak_settings s = fake::settings();
    s.mute = 2;
    s.quantization = 3;
    fake::Host host;
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 1, 44100), BREVAK_ERR_SAMPLE_RATE);
    EXPECT_EQ(brevakCheckNext(&s, 1, 44100), BREVAK_ERR_MUTE);
    EXPECT_EQ(brevakCheckNext(nullptr, 1, 44100), BREVAK_FAILED);
    EXPECT_EQ(host.errors.back(), texts::null_settings);
    EXPECT_EQ(brevakCheckNext(&s, 1, 44100), BREVAK_ERR_QUANTIZATION);
    EXPECT_EQ(brevakCheckNext(&s, 1, 44100), BREVAK_ERR_VCD);
    EXPECT_EQ(brevakCheckNext(&s, 1, 44100), BREVAK_OK);
    EXPECT_EQ(host.errors.size(), 5u);
    EXPECT_EQ(last_error(), "");
}

TEST(Enumeration, NullRecordGoesThroughTheReporterAndKeepsTheText) {
    fake::Host host;
    EXPECT_EQ(brevakCheckFirst(host.lookup(), nullptr, 0, 48000), BREVAK_FAILED);
    EXPECT_EQ(host.asked, std::vector<std::string>{"err_printf"});
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::null_settings});

    EXPECT_EQ(brevakCheckSettings(nullptr, 0, 48000), BREVAK_FAILED);
    EXPECT_EQ(last_error(), texts::null_settings);
    EXPECT_EQ(host.errors.size(), 1u) << "brevakCheckSettings always uses the module's reporter";
}

TEST(Enumeration, NextBeforeAnyFirstUsesTheModulesReporterWithoutEmptying) {
    // Leave a message behind without touching the checks' state.
    EXPECT_EQ(brevakInit(nullptr, nullptr), BREVAK_FAILED);
    const std::string before = last_error();
    ASSERT_NE(before, "");

    const brevak_settings good = fake::settings();
    EXPECT_EQ(brevakCheckNext(&good, 0, 48000), BREVAK_OK);
    EXPECT_EQ(last_error(), before);

    brevak_settings bad = good;
    bad.mute = 5;
    EXPECT_EQ(brevakCheckNext(&bad, 0, 48000), BREVAK_ERR_MUTE);
    EXPECT_EQ(last_error(), with(texts::mute, 5));
}

TEST(Enumeration, CountsFindingsNotChecksWhenTheRecordChanges) {
    brevak_settings s = fake::settings();
    s.mute = 2;
    s.quantization = 1;
    fake::Host host;
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 0, 48000), BREVAK_ERR_MUTE);
    // Now the findings are channels, emphasis, output type: the second is due.
    s = fake::settings();
    s.channel_mode = 8;
    s.emphasis = 3;
    s.output_type = 5;
    EXPECT_EQ(brevakCheckNext(&s, 0, 48000), BREVAK_ERR_EMPHASIS);
    EXPECT_EQ(host.errors.back(), with(texts::emphasis, 3));
    EXPECT_EQ(brevakCheckNext(&s, 0, 48000), BREVAK_ERR_OUTPUT_TYPE);
    EXPECT_EQ(brevakCheckNext(&s, 0, 48000), BREVAK_OK);
}

TEST(Enumeration, FirstWithoutAHostReporterIsCheckSettings) {
    brevak_settings s = fake::settings();
    s.quantization = 4;
    fake::Host silent({"malloc", "free"});  // does not answer "err_printf"
    for (callback_lookup lookup : {static_cast<callback_lookup>(nullptr), silent.lookup()}) {
        EXPECT_EQ(brevakCheckFirst(lookup, &s, 0, 44100), BREVAK_ERR_SAMPLE_RATE);
        EXPECT_EQ(last_error(), with(texts::sample_rate, 44100));
        EXPECT_EQ(brevakCheckNext(&s, 0, 44100), BREVAK_ERR_QUANTIZATION);
        EXPECT_EQ(last_error(), with(texts::quantization, 4));
    }
    EXPECT_EQ(silent.asked, (std::vector<std::string>{"err_printf"}));
    EXPECT_TRUE(silent.errors.empty());
}

TEST(Enumeration, NewBetweenFirstAndNextRestartsIntoTheLastErrorText) {
    brevak_settings s = fake::settings();
    s.mute = 2;
    fake::Host host;
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 0, 44100), BREVAK_ERR_SAMPLE_RATE);
    EXPECT_EQ(brevakNew(host.lookup(), &s, nullptr, nullptr, 44100), nullptr);
    EXPECT_EQ(last_error(), with(texts::sample_rate, 44100));
    EXPECT_EQ(brevakCheckNext(&s, 0, 44100), BREVAK_ERR_MUTE);
    EXPECT_EQ(last_error(), with(texts::mute, 2));
    EXPECT_EQ(host.errors.size(), 1u);
}

TEST(Enumeration, ChecksNeverChangeTheRecord) {
    brevak_settings s = fake::settings();
    s.mute = 9;
    // A value other than the default 4, so that a check which put the default back would show in
    // the byte comparison.
    s.reserved = 77;
    const brevak_settings copy = s;
    // These calls fail on rate, mute and stream, so the reporting paths run as well. Their codes
    // do not matter here.
    brevakCheckSettings(&s, 1, 1);
    brevakCheckFirst(nullptr, &s, 3, 2);
    brevakCheckNext(&s, 3, 2);
    EXPECT_EQ(std::memcmp(&s, &copy, sizeof s), 0);
}

}  // namespace
