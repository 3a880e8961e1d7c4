// SPDX-License-Identifier: MIT
// The audio object's life: creation with the host's callbacks, geometry,
// the sample buffer, finishing, release, and calls out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/message_texts.h"
#include "support/session.h"

using Names = std::vector<std::string>;

namespace {

// Copies the text into a string, so that comparisons go by content and the result does not change
// with later calls.
std::string last_error() { return brevakGetLastErrString(); }

// The order matters as well as the names, since tests compare the whole list with what the host
// was asked.
const Names six = {"malloc", "free", "err_printf", "prg_printf", "wrn_printf", "inf_printf"};

TEST(New, AsksTheSixNamesInOrderAndUsesTheHostsAllocator) {
    fake::Host host;
    const brevak_settings s = fake::settings();
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(host.asked, six);
    // Creation allocates the object alone; the sample buffer waits for brevakInit, which is why it
    // takes a second allocation there.
    EXPECT_EQ(host.alloc_sizes.size(), 1u);
    EXPECT_TRUE(host.live.count(a));
    brevakFree(a);
    EXPECT_EQ(host.freed, std::vector<void *>{a}) << "free receives the very pointer New returned";
    EXPECT_TRUE(host.live.empty());
    EXPECT_EQ(host.other_reports, 0) << "prg/wrn/inf_printf are never called";
}

TEST(New, NullLookupAndSilentLookupBothTakeEveryDefault) {
    const brevak_settings s = fake::settings();
    // An empty set makes this host answer none of the names, which must have the same effect as
    // passing no lookup at all.
    fake::Host silent(std::set<std::string>{});
    for (callback_lookup lookup : {static_cast<callback_lookup>(nullptr), silent.lookup()}) {
        audio_object *a = brevakNew(lookup, &s, nullptr, nullptr, 48000);
        ASSERT_NE(a, nullptr);
        fake::Stream stream;
        EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        // 330 bytes are one 320-byte frame and 10 bytes over, so the run passes through both a
        // full and a padded frame: with the header, three units.
        const std::vector<uint8_t> pcm = fake::ramp(330);
        EXPECT_EQ(brevakPutBytes(a, pcm.data(), 330), BREVAK_OK);
        EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
        brevakFree(a);
        EXPECT_EQ(stream.units().size(), 3u);
    }
    // The silent host is still asked for all six names, and its own allocator stays untouched
    // because it never handed it out.
    EXPECT_EQ(silent.asked.size(), 6u);
    EXPECT_TRUE(silent.alloc_sizes.empty());
}

TEST(New, FailedAllocationIsP000InTheLastErrorTextAlways) {
    fake::Host host;
    host.fail_alloc_at = 0;
    const brevak_settings s = fake::settings();
    EXPECT_EQ(brevakNew(host.lookup(), &s, nullptr, nullptr, 48000), nullptr);
    EXPECT_EQ(host.asked, Names{"malloc"});
    EXPECT_EQ(last_error(), texts::object_alloc);
    EXPECT_TRUE(host.errors.empty()) << "the host's reporter is not known yet";
}

TEST(New, RefusedSettingsAllocateNothingAndAskNothing) {
    struct Case {
        void (*change)(brevak_settings &);
        uint32_t rate;
        std::string message;
    };
    const Case cases[] = {
        {[](brevak_settings &) {}, 44100, texts::with(texts::sample_rate, 44100)},
        {[](brevak_settings &s) { s.output_type = 5; }, 48000, texts::output_type},
        {[](brevak_settings &s) { s.emphasis = 1; }, 96000, texts::emphasis_rate},
    };
    for (const Case &c : cases) {
        fake::Host host;
        brevak_settings s = fake::settings();
        c.change(s);
        EXPECT_EQ(brevakNew(host.lookup(), &s, nullptr, nullptr, c.rate), nullptr);
        EXPECT_EQ(last_error(), c.message);
        EXPECT_TRUE(host.asked.empty());
        EXPECT_TRUE(host.alloc_sizes.empty());
    }
    fake::Host host;
    EXPECT_EQ(brevakNew(host.lookup(), nullptr, nullptr, nullptr, 48000), nullptr);
    EXPECT_EQ(last_error(), texts::null_settings);
    EXPECT_TRUE(host.asked.empty());
}

// The object works from its own copy: the host's record may change or go.
TEST(New, KeepsACopyOfTheSettingsAndIgnoresReserved) {
    fake::Host host;
    std::vector<std::vector<fake::Unit>> outputs;
    // The first pass, with 0, gives the reference output for the two other values.
    for (uint32_t reserved : {0u, 4u, 0xFFFFFFFFu}) {
        brevak_settings s = fake::settings();
        s.reserved = reserved;
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
        // Overwritten between New and Init: an object that kept the host's pointer would now
        // produce a six-channel WAV header instead of the DVD one expected below.
        s = fake::settings(OUTPUT_WAV, 5);
        s.dynamic_range = 3;
        fake::Stream stream;
        brevakInit(a, stream.get());
        const std::vector<uint8_t> pcm = fake::ramp(640);
        brevakPutBytes(a, pcm.data(), 640);
        brevakDone(a, 0);
        brevakFree(a);
        outputs.push_back(stream.units());
    }
    // In the third byte, 0x04 is mode 1 in bits 4-2 and quantization 0 in bits 6-5, the settings
    // as they were when New was called.
    EXPECT_EQ(outputs[0].front().bytes, (std::vector<uint8_t>{0x43, 0x50, 0x04, 0x80}));
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// For WAV both frame_bytes and ticks are 0, meaning that there are no frames; the zero size is
// still expected as an allocation request.
struct Geometry {
    uint32_t type, rate, mode;
    uint64_t frame_bytes;
    int64_t ticks;
};

// Geometry by output type, rate and channel mode: seen in the sample
// buffer's size, the frames' sizes and their time step.
TEST(Init, ChoosesTheFrameGeometry) {
    // Sizes are for 16-bit samples: DVD at 48 kHz with 6 channels is 80 x 6 x 2 = 960. The time
    // step does not depend on the channels, so modes 0, 1, 5 and 9 share 45000 there.
    const Geometry table[] = {
        {OUTPUT_DVD, 48000, 1, 320, 45000},     {OUTPUT_DVD, 96000, 1, 640, 90000},
        {OUTPUT_DVD, 192000, 1, 640, 90000},    {OUTPUT_DVD, 48000, 0, 160, 45000},
        {OUTPUT_DVD, 48000, 9, 320, 45000},     {OUTPUT_DVD, 48000, 5, 960, 45000},
        {OUTPUT_BDAV, 48000, 1, 960, 135000},   {OUTPUT_BDAV, 96000, 1, 1920, 270000},
        {OUTPUT_BDAV, 192000, 1, 3840, 540000}, {OUTPUT_BDAV, 192000, 5, 11520, 540000},
        {OUTPUT_BDAV, 96000, 0, 960, 270000},   {OUTPUT_BDAV, 48000, 9, 960, 135000},
        {OUTPUT_WAV, 48000, 1, 0, 0},           {OUTPUT_WAV, 192000, 5, 0, 0},
    };
    for (const Geometry &g : table) {
        SCOPED_TRACE(testing::Message() << g.type << "/" << g.rate << "/" << g.mode);
        fake::Host host;
        const brevak_settings s = fake::settings(g.type, g.mode);
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, g.rate);
        fake::Stream stream(16384);
        ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        // The object and the sample buffer, in that order. WAV makes the second request too, with
        // size 0.
        ASSERT_EQ(host.alloc_sizes.size(), 2u);
        EXPECT_EQ(host.alloc_sizes[1], g.frame_bytes);
        if (g.frame_bytes != 0) {
            // Two whole frames, because the first one is stamped 0 and only the second shows the
            // time step.
            const std::vector<uint8_t> pcm = fake::ramp(static_cast<size_t>(2 * g.frame_bytes));
            EXPECT_EQ(brevakPutBytes(a, pcm.data(), static_cast<uint32_t>(pcm.size())), BREVAK_OK);
            const auto units = stream.units();
            ASSERT_EQ(units.size(), 3u);
            EXPECT_EQ(units[1].size, g.frame_bytes);
            EXPECT_EQ(units[2].bytes.size(), g.frame_bytes);
            EXPECT_EQ(units[2].time, g.ticks);
        }
        EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
        brevakFree(a);
        EXPECT_TRUE(host.live.empty()) << "two allocations, both released";
        EXPECT_EQ(host.alloc_sizes.size(), 2u) << "nothing allocated per call";
    }
}

TEST(Init, FailedSampleBufferIsP001ThroughTheObjectsReporter) {
    const brevak_settings s = fake::settings();
    {
        fake::Host host;
        host.fail_alloc_at = 1;
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
        fake::Stream stream;
        EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_FAILED);
        EXPECT_EQ(host.errors, Names{texts::buffer_alloc});
        EXPECT_EQ(last_error(), "");
        stream.clear_events();
        EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
        EXPECT_TRUE(stream.calls().empty());
        EXPECT_EQ(host.freed.size(), 0u);
        brevakFree(a);
        EXPECT_TRUE(host.live.empty());
    }
    {
        fake::Host host({"malloc", "free"});
        host.fail_alloc_at = 1;
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
        fake::Stream stream;
        EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_FAILED);
        EXPECT_EQ(last_error(), texts::buffer_alloc);
        brevakFree(a);
    }
}

TEST(Init, WavAsksForAnEmptyBufferAndANullAnswerIsStillP001) {
    fake::Host host;
    host.fail_alloc_at = 1;
    const brevak_settings s = fake::settings(OUTPUT_WAV);
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    fake::Stream stream;
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_FAILED);
    EXPECT_EQ(host.alloc_sizes.back(), 0u);
    EXPECT_EQ(host.errors, Names{texts::buffer_alloc});
    brevakFree(a);
}

// Both counts are needed: one free shows that the old buffer went back, and two live blocks show
// that a new one took its place beside the object.
TEST(Init, ASecondInitReleasesTheFirstBufferBeforeAllocating) {
    fake::Host host;
    const brevak_settings s = fake::settings();
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    fake::Stream stream;
    brevakInit(a, stream.get());
    ASSERT_EQ(host.live.size(), 2u);
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    EXPECT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(host.live.size(), 2u);
    brevakDone(a, 0);
    brevakFree(a);
    EXPECT_TRUE(host.live.empty());
}

// These overloads hide the base fixture's versions. This put expects success, so tests of a
// refused call use brevakPutBytes directly.
struct Session : fake::SessionTest {
    void open(uint32_t type = OUTPUT_DVD) { SessionTest::open(fake::settings(type)); }
    void put(size_t n) { EXPECT_EQ(SessionTest::put(fake::ramp(n)), BREVAK_OK); }
};

TEST_F(Session, AbandonDropsTheUnfinishedFrame) {
    open();
    // Less than a frame, so all 100 bytes are still pending when the stream is abandoned.
    put(100);
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 1), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(host.freed.size(), 1u) << "the sample buffer is released";
}

TEST_F(Session, NothingPendingMeansNoLastFrame) {
    open();
    // 640 bytes end exactly on a frame boundary, so even with abandon 0 there is nothing to pad.
    put(640);
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty());
}

TEST_F(Session, WavSendsNoLastFrame) {
    open(OUTPUT_WAV);
    // Three bytes end inside a 16-bit sample, yet WAV is not padded: the bytes were already passed
    // on as they came.
    put(3);
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty());
}

// A failed output is never reported as success, whatever abandon is.
TEST_F(Session, DoneReportsAFailedOutput) {
    for (int32_t abandon : {0, 1}) {
        fake::Stream failing;
        failing.bad_write_at = 1;  // the first frame
        const brevak_settings s = fake::settings();
        audio_object *b = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
        brevakInit(b, failing.get());
        const std::vector<uint8_t> pcm = fake::ramp(400);
        EXPECT_EQ(brevakPutBytes(b, pcm.data(), 400), BREVAK_OK);
        failing.clear_events();
        host.errors.clear();
        EXPECT_EQ(brevakDone(b, abandon), BREVAK_FAILED);
        EXPECT_TRUE(failing.calls().empty()) << "no last frame after a failure";
        EXPECT_EQ(host.errors, Names{texts::write_previous});
        brevakFree(b);
    }
}

TEST_F(Session, DoneAfterANullFirstBufferFails) {
    // Has to be set before open, because the first host buffer is requested while the stream is
    // being opened.
    stream.fail_get_buffer_at = 0;
    open();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
}

TEST_F(Session, CallsOutOfOrderFailWithoutHarm) {
    const brevak_settings s = fake::settings();
    a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    const uint8_t pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(brevakPutBytes(a, pcm, 4), BREVAK_FAILED);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
    EXPECT_EQ(host.errors, (Names{texts::not_ready, texts::not_ready}));
    EXPECT_EQ(brevakInit(a, nullptr), BREVAK_FAILED);
    EXPECT_EQ(host.errors.back(), texts::null_stream);
    EXPECT_TRUE(stream.events.empty());

    ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    EXPECT_EQ(brevakPutBytes(a, pcm, 4), BREVAK_OK);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    const size_t frees = host.freed.size();
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED) << "a second Done";
    EXPECT_EQ(brevakPutBytes(a, pcm, 4), BREVAK_FAILED) << "bytes after Done";
    EXPECT_EQ(host.freed.size(), frees) << "nothing is released twice";
    EXPECT_TRUE(stream.events.empty());

    for (auto call : {+[] { return brevakInit(nullptr, nullptr); },
                      +[] { return brevakPutBytes(nullptr, nullptr, 0); },
                      +[] { return brevakDone(nullptr, 0); }}) {
        EXPECT_EQ(call(), BREVAK_FAILED);
        EXPECT_EQ(last_error(), texts::null_object);
    }
    brevakFree(nullptr);
}

TEST_F(Session, PutBytesWithoutASampleBufferFails) {
    host.fail_alloc_at = 1;
    const brevak_settings s = fake::settings();
    a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_FAILED);
    const uint8_t pcm[2] = {1, 2};
    EXPECT_EQ(brevakPutBytes(a, pcm, 2), BREVAK_FAILED);
    EXPECT_EQ(host.errors.back(), texts::not_ready);
}

TEST_F(Session, FreeWithoutDoneReleasesTheSampleBufferToo) {
    open();
    put(10);
    // TearDown's brevakFree must leave nothing behind.
}

TEST_F(Session, EveryCallOfTheObjectEmptiesTheLastErrorText) {
    open();
    // A failing check that is meant to leave a text behind; the object's next call, even one with
    // zero bytes, has to clear it. The same pair is repeated for brevakDone and brevakInit.
    brevakCheckSettings(nullptr, 0, 0);
    put(0);
    EXPECT_EQ(last_error(), "");
    brevakCheckSettings(nullptr, 0, 0);
    brevakDone(a, 0);
    EXPECT_EQ(last_error(), "");
    brevakCheckSettings(nullptr, 0, 0);
    // Also shows that a finished object can be started again on a stream.
    brevakInit(a, stream.get());
    EXPECT_EQ(last_error(), "");
    brevakDone(a, 0);
}

TEST(Objects, EachUsesItsOwnCallbacks) {
    fake::Host first;
    const brevak_settings s = fake::settings();
    audio_object *a = brevakNew(first.lookup(), &s, nullptr, nullptr, 48000);
    fake::Host third;
    audio_object *b = brevakNew(third.lookup(), &s, nullptr, nullptr, 96000);
    EXPECT_EQ(first.alloc_sizes.size(), 1u);
    EXPECT_EQ(third.alloc_sizes.size(), 1u);
    // The first object is released after the second host was looked up, so callbacks shared
    // between objects would send this pointer to the wrong host.
    brevakFree(a);
    brevakFree(b);
    EXPECT_EQ(first.freed, std::vector<void *>{a});
    EXPECT_EQ(third.freed, std::vector<void *>{b});
    EXPECT_TRUE(first.live.empty());
    EXPECT_TRUE(third.live.empty());
}

}  // namespace
