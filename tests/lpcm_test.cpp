// SPDX-License-Identifier: MIT
// DVD and BDAV output: the parameter header, frame packing and times,
// split invariance, the byte exchange and the failure points.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/message_texts.h"
#include "support/session.h"

using Bytes = std::vector<uint8_t>;
using Units = std::vector<fake::Unit>;

namespace {

// The header that the stereo 48000 Hz row of ParameterHeaderBits expects; the tests that open with
// the default settings compare their first unit with it.
const Bytes dvd_header = {0x43, 0x50, 0x04, 0x80};

using Lpcm = fake::SessionTest;

// One row of settings and the four header bytes they must give; the row holds for DVD and BDAV
// alike.
struct HeaderCase {
    uint32_t mode, emphasis, mute, dynamic_range, rate;
    Bytes header;
};

// Modes 0 to 7 sit two bits up in the third byte, so mode 5 gives 5 << 2 = 0x14, while mode 9
// shares mode 1's 0x04 and sets 0x02 in the second byte. Emphasis adds 0x01 to the second byte and
// mute 0x80 to the third. Thus 192000 with mute and mode 1 gives 0x80 + 0x04 + 0x01 = 0x85. The
// last byte keeps only the low eight bits of the dynamic range: 0x1FF becomes 0xFF.
TEST_F(Lpcm, ParameterHeaderBits) {
    const HeaderCase cases[] = {
        {1, 0, 0, 128, 48000, {0x43, 0x50, 0x04, 0x80}},
        {1, 0, 0, 128, 96000, {0x43, 0x50, 0x05, 0x80}},
        {0, 0, 0, 128, 48000, {0x43, 0x50, 0x00, 0x80}},
        {9, 0, 0, 128, 48000, {0x43, 0x52, 0x04, 0x80}},
        {5, 1, 0, 128, 48000, {0x43, 0x51, 0x14, 0x80}},
        {1, 0, 1, 0, 192000, {0x43, 0x50, 0x85, 0x00}},
        {9, 1, 1, 0x1FF, 48000, {0x43, 0x53, 0x84, 0xFF}},
    };
    for (const HeaderCase &c : cases) {
        for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV}) {
            fake::Stream s;
            brevak_settings settings = fake::settings(type, c.mode);
            settings.emphasis = c.emphasis;
            settings.mute = c.mute;
            settings.dynamic_range = c.dynamic_range;
            audio_object *o = brevakNew(host.lookup(), &settings, nullptr, nullptr, c.rate);
            ASSERT_NE(o, nullptr);
            brevakInit(o, s.get());
            const uint8_t byte = 0;
            // One byte is enough to release the header, and too little to complete a frame.
            brevakPutBytes(o, &byte, 1);
            ASSERT_FALSE(s.units().empty());
            // A time of -1 marks a unit that has no time of its own; the audio frames count from
            // 0.
            EXPECT_EQ(s.units()[0], (fake::Unit{c.header, 4, -1}));
            brevakDone(o, 1);
            brevakFree(o);
        }
    }
}

TEST_F(Lpcm, TheHeaderWaitsForTheFirstBytesAndGoesOutOnce) {
    open(fake::settings());
    EXPECT_EQ(put({}), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(put({1, 2}), BREVAK_OK);
    // The order matters: the bytes are written and the next buffer is fetched before the mark
    // closes the unit.
    EXPECT_EQ(stream.calls(), (std::vector<std::string>{"write(4)", "buffer_size",
                                                         "get_buffer(16384)", "mark(0,0xf0002,16)"}));
    // With the 2 bytes already held, 318 complete the first 320-byte frame; the next call is a
    // frame by itself.
    EXPECT_EQ(put(fake::ramp(318)), BREVAK_OK);
    EXPECT_EQ(put(fake::ramp(320)), BREVAK_OK);
    const Units units = stream.units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].bytes, dvd_header);
    EXPECT_EQ(std::count_if(units.begin(), units.end(), [](auto &u) { return u.size == 4; }), 1);
}

TEST_F(Lpcm, SamplesLeaveBigEndianAndTheHostDataStaysAsItWas) {
    open(fake::settings());
    Bytes pcm = {0x01, 0x02, 0x03, 0x04};
    // The filler reaches exactly one frame, so the unit leaves without brevakDone. Its equal bytes
    // look the same after the exchange, which is why the first four differ.
    pcm.resize(320, 0x11);
    const Bytes copy = pcm;
    EXPECT_EQ(put(pcm), BREVAK_OK);
    EXPECT_EQ(pcm, copy);
    const Units units = stream.units();
    ASSERT_EQ(units.size(), 2u);
    // Literal bytes check the exchange without relying on fake::swapped, which the next check
    // uses.
    EXPECT_EQ(Bytes(units[1].bytes.begin(), units[1].bytes.begin() + 4),
              (Bytes{0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(units[1].bytes, fake::swapped(pcm));
}

// Pieces of 100, 100 and 120 bytes make one 320-byte frame, and nothing may leave before the last
// piece.
TEST_F(Lpcm, FramesGatherAcrossCalls) {
    open(fake::settings());
    const Bytes pcm = fake::ramp(320);
    EXPECT_EQ(put(Bytes(pcm.begin(), pcm.begin() + 100)), BREVAK_OK);
    EXPECT_EQ(stream.units().size(), 1u) << "the header only";
    EXPECT_EQ(put(Bytes(pcm.begin() + 100, pcm.begin() + 200)), BREVAK_OK);
    EXPECT_EQ(stream.units().size(), 1u);
    EXPECT_EQ(put(Bytes(pcm.begin() + 200, pcm.end())), BREVAK_OK);
    ASSERT_EQ(stream.units().size(), 2u);
    EXPECT_EQ(stream.units()[1], (fake::Unit{fake::swapped(pcm), 320, 0}));
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty()) << "nothing was left pending";
}

TEST_F(Lpcm, CompletingAFrameExactly) {
    open(fake::settings());
    put(fake::ramp(50));
    // 50 + 269 = 319, so this call also ends in the middle of a 16-bit sample.
    put(fake::ramp(269));  // one byte short
    EXPECT_EQ(stream.units().size(), 1u);
    put(fake::ramp(1));
    EXPECT_EQ(stream.units().size(), 2u);
    put(fake::ramp(320));  // a whole frame with nothing pending
    EXPECT_EQ(stream.units().size(), 3u);
    stream.clear_events();
    brevakDone(a, 0);
    EXPECT_TRUE(stream.calls().empty());
}

// 1000 bytes are three frames of 320 and a rest of 40, which brevakDone sends as a full frame
// filled up with zeros. Each frame moves the time on by 45000, the padded one included.
TEST_F(Lpcm, ThousandBytesThenDone) {
    open(fake::settings());
    const Bytes pcm = fake::ramp(1000);
    EXPECT_EQ(put(pcm), BREVAK_OK);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    // The rest starts at the even offset 960, so exchanging it separately gives the same pairs as
    // exchanging the whole input.
    Bytes last(pcm.begin() + 960, pcm.end());
    last = fake::swapped(last);
    last.resize(320, 0);
    const Bytes swapped = fake::swapped(pcm);
    EXPECT_EQ(stream.units(),
              (Units{{dvd_header, 4, -1},
                     {Bytes(swapped.begin(), swapped.begin() + 320), 320, 0},
                     {Bytes(swapped.begin() + 320, swapped.begin() + 640), 320, 45000},
                     {Bytes(swapped.begin() + 640, swapped.begin() + 960), 320, 90000},
                     {last, 320, 135000}}));
}

// The zero is added before the exchange, so the odd byte 0x30 ends up second in its pair, as 0x00
// 0x30.
TEST_F(Lpcm, ALoneLastBytePairsWithAZero) {
    open(fake::settings());
    put({0x10, 0x20, 0x30});
    brevakDone(a, 0);
    Bytes expected = {0x20, 0x10, 0x00, 0x30};
    expected.resize(320, 0);
    ASSERT_EQ(stream.units().size(), 2u);
    EXPECT_EQ(stream.units()[1].bytes, expected);
}

TEST_F(Lpcm, SixChannelBdavAt192k) {
    open(fake::settings(OUTPUT_BDAV, 5), 192000);
    // Three whole frames and 7 bytes over, which brevakDone pads to a fourth; with the header that
    // makes five units.
    const Bytes pcm = fake::ramp(3 * 11520 + 7);
    EXPECT_EQ(put(pcm), BREVAK_OK);
    brevakDone(a, 0);
    const Units units = stream.units();
    ASSERT_EQ(units.size(), 5u);
    for (size_t k = 1; k < units.size(); ++k) {
        EXPECT_EQ(units[k].size, 11520u);
        EXPECT_EQ(units[k].bytes.size(), 11520u);
        // The header is unit 0, so frame k has time index k - 1 and the last one here is at 3 *
        // 540000 = 1620000.
        EXPECT_EQ(units[k].time, static_cast<int64_t>(k - 1) * 540000);
    }
}

struct FailingOutput : Lpcm {
    // Writes count from 0: write 0 is the header and write 1 the first audio frame.
    void open_failing(int bad_write) {
        stream.bad_write_at = bad_write;
        open(fake::settings());
    }
};

TEST_F(FailingOutput, PendingBytesAndAFailedWriterGiveP002EvenForNoBytes) {
    open_failing(1);
    EXPECT_EQ(put(fake::ramp(330)), BREVAK_OK) << "the failure is read at the next frame";
    EXPECT_EQ(put({}), BREVAK_FAILED);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_previous});
    stream.clear_events();
    EXPECT_EQ(put(fake::ramp(640)), BREVAK_FAILED);
    EXPECT_TRUE(stream.calls().empty()) << "nothing taken or sent";
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
}

TEST_F(FailingOutput, AWholeFrameAfterAFailureIsP003AndLeavesNothingPending) {
    open_failing(1);
    EXPECT_EQ(put(fake::ramp(960)), BREVAK_FAILED);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_current});
    EXPECT_EQ(stream.units().size(), 2u) << "the header and the frame sent before";
    host.errors.clear();
    EXPECT_EQ(put(fake::ramp(100)), BREVAK_OK) << "less than a frame is kept, unreported";
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(put(fake::ramp(10)), BREVAK_FAILED);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_previous});
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
    EXPECT_TRUE(stream.calls().empty());
}

TEST_F(FailingOutput, NoFirstBufferStillMarksTheHeader) {
    stream.fail_get_buffer_at = 0;
    open(fake::settings());
    EXPECT_EQ(put(fake::ramp(320)), BREVAK_FAILED);
    EXPECT_EQ(stream.calls(), (std::vector<std::string>{"write(0)", "buffer_size",
                                                         "get_buffer(16384)", "mark(0,0xf0002,16)"}));
    EXPECT_EQ(stream.events.back().unit.time, -1);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_current});
}

TEST_F(FailingOutput, BuffersSmallerThanAFrameFailWithoutOverrun) {
    // 100 bytes hold the 4-byte header but not a 320-byte frame. As with a failed write, the first
    // frame's call still returns OK and the next one fails.
    fake::Stream small(100);
    const brevak_settings s = fake::settings();
    a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    brevakInit(a, small.get());
    EXPECT_EQ(put(fake::ramp(320)), BREVAK_OK);
    EXPECT_EQ(put(fake::ramp(320)), BREVAK_FAILED);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
    EXPECT_FALSE(small.misuse);
    // No unit may carry more than the header's 4 bytes, so not even part of a frame was written.
    for (const fake::Unit &u : small.units()) EXPECT_LE(u.bytes.size(), 4u);
}

TEST_F(FailingOutput, WithVeryManyCallsTheLastErrorTextBelongsToTheLatest) {
    open_failing(1);
    put(fake::ramp(330));
    put({});
    EXPECT_EQ(brevakGetLastErrString(), std::string());  // went to the host
    fake::Host plain({"malloc", "free"});
    fake::Stream failing;
    failing.bad_write_at = 0;
    const brevak_settings s = fake::settings();
    audio_object *b = brevakNew(plain.lookup(), &s, nullptr, nullptr, 48000);
    brevakInit(b, failing.get());
    const Bytes pcm = fake::ramp(700);
    EXPECT_EQ(brevakPutBytes(b, pcm.data(), 700), BREVAK_FAILED);
    EXPECT_EQ(brevakGetLastErrString(), std::string(texts::write_current));
    EXPECT_EQ(brevakPutBytes(a, nullptr, 0), BREVAK_FAILED);
    EXPECT_EQ(brevakGetLastErrString(), std::string()) << "emptied on entry";
    brevakDone(b, 0);
    brevakFree(b);
}

}  // namespace
