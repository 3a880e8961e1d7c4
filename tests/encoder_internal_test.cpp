// SPDX-License-Identifier: MIT
// Internals the interface cannot reach in a test's time: very long streams
// and texts longer than the last-error buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "check/diagnostics.h"
#include "encoder/audio_object.h"
#include "support/fake_host.h"

namespace {

TEST(LongStreams, FrameTimesKeepCountingPast32Bits) {
    fake::Host host;
    fake::Stream stream;
    const brevak_settings s = fake::settings(OUTPUT_BDAV, 1);
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 192000);
    ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    const std::vector<uint8_t> pcm = fake::ramp(2 * 3840);
    brevakPutBytes(a, pcm.data(), 1);
    a->frame_count = INT32_MAX;  // as after some 124 days of audio
    brevakPutBytes(a, pcm.data() + 1, static_cast<uint32_t>(pcm.size() - 1));
    const auto units = stream.units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].time, int64_t{INT32_MAX} * 540000);
    EXPECT_EQ(units[2].time, (int64_t{INT32_MAX} + 1) * 540000);
    brevakDone(a, 1);
    brevakFree(a);
}

// A frame that a call leaves unfinished is packed in the host's buffer as
// its bytes come, with a group the call cut kept aside; empty calls in
// between, with no data at all, change nothing.
TEST(PartialFrames, EmptyCallsWithoutDataLeaveTheFrameAsItWas) {
    struct Case {
        uint32_t type, mode, quantization, first;  // first: bytes before the empty calls
    };
    for (const Case c : {Case{OUTPUT_DVD, 1, 2, 5}, Case{OUTPUT_DVD, 0, 1, 7},
                         Case{OUTPUT_BDAV, 1, 0, 3}, Case{OUTPUT_BDAV, 7, 2, 1000}}) {
        brevak_settings s = fake::settings(c.type, c.mode);
        s.quantization = c.quantization;
        const std::vector<uint8_t> pcm = fake::ramp(3000);
        std::vector<uint8_t> want;
        for (const bool empty_calls : {false, true}) {
            fake::Host host;
            fake::Stream stream;
            audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
            ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
            ASSERT_EQ(brevakPutBytes(a, pcm.data(), c.first), BREVAK_OK);
            if (empty_calls) {
                ASSERT_NE(a->pending_bytes, 0);
                EXPECT_EQ(brevakPutBytes(a, nullptr, 0), BREVAK_OK);
                EXPECT_EQ(brevakPutBytes(a, pcm.data() + c.first, 0), BREVAK_OK);
            }
            ASSERT_EQ(brevakPutBytes(a, pcm.data() + c.first,
                                     static_cast<uint32_t>(pcm.size() - c.first)),
                      BREVAK_OK);
            EXPECT_EQ(brevakPutBytes(a, nullptr, 0), BREVAK_OK);
            ASSERT_EQ(brevakDone(a, 0), BREVAK_OK);
            brevakFree(a);
            if (!empty_calls)
                want = stream.bytes();
            else
                EXPECT_EQ(stream.bytes(), want) << "type " << c.type << ", mode " << c.mode
                                                << ", quantization " << c.quantization;
        }
    }
}

TEST(LastError, LongTextsAreCutToTheBuffer) {
    const std::string long_text(1000, 'x');
    brevak::default_err_printf("%s", long_text.c_str());
    EXPECT_EQ(std::string(brevakGetLastErrString()), long_text.substr(0, 255));
    brevak::clear_last_error();
    EXPECT_STREQ(brevakGetLastErrString(), "");
}

}  // namespace
