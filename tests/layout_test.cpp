// SPDX-License-Identifier: MIT
// The layouts of DVD, BDAV and WAV: worked examples, every form, rate,
// channel mode and depth against a model written from the layout's
// description, with the sizes and times of the tests' own table, and the
// last partial sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/geometries.h"
#include "support/session.h"

using Bytes = std::vector<uint8_t>;
using Units = std::vector<fake::Unit>;

namespace {

// L0 R0 L1 R1 = 0x123456 0xABCDEF 0x010293 0x0A0BC4, little-endian.
const Bytes four_samples = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x93, 0x02, 0x01, 0xC4, 0x0B, 0x0A};

// Every case feeds the same four samples, so first_bytes depends on the form alone: 12 bytes at 24
// bits and for BDAV at 20 bits, but 10 for DVD at 20 bits, where two samples share one byte for
// their low bits.
struct Example {
    const char *name;
    uint32_t type, mode, quantization;
    Bytes first_bytes;  // how the four samples leave, at the start of the frame
};

// The session fixture is already a gtest fixture, so only the parameter interface is mixed in;
// TestWithParam would bring in testing::Test a second time.
class Worked : public fake::SessionTest, public testing::WithParamInterface<Example> {};

// The four samples are far less than a frame, so nothing but the header would leave without the
// final brevakDone. With abandon 0 it fills the frame with zeros and sends it, which makes unit 0
// the header and unit 1 the frame under test.
TEST_P(Worked, FourSamplesLeaveInTheFormsLayout) {
    const Example &e = GetParam();
    brevak_settings s = fake::settings(e.type, e.mode);
    s.quantization = e.quantization;
    open(s);
    EXPECT_EQ(put(four_samples), BREVAK_OK);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    const Units units = stream.units();
    ASSERT_EQ(units.size(), 2u);
    // Shift binds tighter than &, so this reads bits 6-5 of the third header byte: quantization 2
    // appears there as binary 10.
    EXPECT_EQ(units[0].bytes[2] >> 5 & 3, static_cast<int>(e.quantization)) << "header bits 6-5";
    const Bytes &frame = units[1].bytes;
    ASSERT_GE(frame.size(), e.first_bytes.size());
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(e.first_bytes.size())),
              e.first_bytes);
    // Counting the zeros behind the samples and comparing with the number of bytes left proves
    // that all of them are zero, so no stale buffer content can leave with a short frame.
    EXPECT_EQ(std::count(frame.begin() + static_cast<long>(e.first_bytes.size()), frame.end(), 0),
              static_cast<long>(frame.size() - e.first_bytes.size()))
        << "zeros behind";
}

// In the 20-bit DVD cases the low bytes 0x56 and 0xEF keep their upper halves and join as 0x5E,
// and 0x93 with 0xC4 gives 0x9C. BDAV does not join them: each sample keeps its own third byte
// with the lower half cleared, so 0x56 becomes 0x50.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Worked,
    testing::Values(
        // A group is four values, for stereo two sample times: high 16 bits of
        // L0 R0 L1 R1, then the low bits.
        Example{"dvd24_stereo", OUTPUT_DVD, 1, 2,
                {0x12, 0x34, 0xAB, 0xCD, 0x01, 0x02, 0x0A, 0x0B, 0x56, 0xEF, 0x93, 0xC4}},
        Example{"dvd20_stereo", OUTPUT_DVD, 1, 1,
                {0x12, 0x34, 0xAB, 0xCD, 0x01, 0x02, 0x0A, 0x0B, 0x5E, 0x9C}},
        // Mono: two groups of two samples each.
        Example{"dvd24_mono", OUTPUT_DVD, 0, 2,
                {0x12, 0x34, 0xAB, 0xCD, 0x56, 0xEF, 0x01, 0x02, 0x0A, 0x0B, 0x93, 0xC4}},
        Example{"dvd20_mono", OUTPUT_DVD, 0, 1,
                {0x12, 0x34, 0xAB, 0xCD, 0x5E, 0x01, 0x02, 0x0A, 0x0B, 0x9C}},
        Example{"bdav24", OUTPUT_BDAV, 1, 2,
                {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x93, 0x0A, 0x0B, 0xC4}},
        Example{"bdav20", OUTPUT_BDAV, 1, 1,
                {0x12, 0x34, 0x50, 0xAB, 0xCD, 0xE0, 0x01, 0x02, 0x90, 0x0A, 0x0B, 0xC0}}),
    [](const auto &p) { return std::string(p.param.name); });

// Deep DVD groups are four consecutive values whatever the channel count:
// with 6 channels, value k of the stream has high bytes 0x10+k, 0x20+k and
// low byte 0x30+k; three groups hold the first two sample times.
TEST(Worked, MultichannelDvdGroupsRunOnAcrossSampleTimes) {
    // Modes 2, 5 and 7 have 3, 6 and 8 channels. With 3 channels the first group already takes one
    // value from the second sample time, and with 8 channels one sample time fills two groups, so
    // a layout that restarted its groups at each sample time would fail with 3 or 6 channels.
    for (uint32_t mode : {2u, 5u, 7u}) {
        const uint32_t channels = mode + 1;
        fake::Host host;
        fake::Stream stream;
        brevak_settings s = fake::settings(OUTPUT_DVD, mode);
        s.quantization = 2;
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
        ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        Bytes pcm;
        // Twelve values make three whole groups. The low byte goes in first because the input is
        // little-endian: value 0 enters as 30 20 10 and must leave as 10 20, with its 30 behind
        // the high bytes of its group.
        for (uint8_t k = 0; k < 12; ++k)
            pcm.insert(pcm.end(), {static_cast<uint8_t>(0x30 + k), static_cast<uint8_t>(0x20 + k),
                                   static_cast<uint8_t>(0x10 + k)});
        brevakPutBytes(a, pcm.data(), static_cast<uint32_t>(pcm.size()));
        brevakDone(a, 0);
        Bytes want;
        for (uint8_t first = 0; first < 12; first += 4) {
            for (uint8_t k = first; k < first + 4; ++k)
                want.insert(want.end(), {static_cast<uint8_t>(0x10 + k), static_cast<uint8_t>(0x20 + k)});
            for (uint8_t k = first; k < first + 4; ++k) want.push_back(static_cast<uint8_t>(0x30 + k));
        }
        const Units units = stream.units();
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0].bytes[2] >> 2 & 7, static_cast<int>(mode)) << "header bits 4-2";
        // A 48 kHz DVD frame holds 80 sample times, here with 3 bytes for each value: 720, 1440
        // and 1920 bytes for 3, 6 and 8 channels.
        EXPECT_EQ(units[1].size, 80u * channels * 3);
        // 36 bytes are the twelve values of 3 bytes; the rest of the frame is padding and is left
        // unchecked here.
        EXPECT_EQ(Bytes(units[1].bytes.begin(), units[1].bytes.begin() + 36), want) << channels;
        brevakFree(a);
    }
}

// The layouts, written from their description value by value.
Bytes model(const fake::Geometry &g, Bytes pcm) {
    // Rounds up to whole input frames before converting, since padding is defined on the host's
    // bytes and not on the output. With frames of 1440 bytes, 1500 bytes grow to 2880, while an
    // exact multiple or an empty input gains nothing.
    pcm.resize((pcm.size() + g.input_bytes() - 1) / g.input_bytes() * g.input_bytes(), 0);
    // 16-bit samples only have their bytes exchanged, in each form that has frames. The padding
    // above also gives an odd last byte its partner.
    if (g.quantization == 0) return fake::swapped(pcm);
    // Joins three little-endian bytes into one value: 0x56 0x34 0x12 gives 0x123456. The index
    // counts values across all channels, not sample times.
    auto sample = [&](size_t i) {
        return static_cast<uint32_t>(pcm[3 * i] | pcm[3 * i + 1] << 8 | pcm[3 * i + 2] << 16);
    };
    // Used by the BDAV branch alone; the DVD branch below does its own masking where it joins two
    // halves.
    const uint32_t low_mask = g.quantization == 1 ? 0xF0 : 0xFF;
    Bytes out;
    const size_t values = pcm.size() / 3;
    if (g.type == OUTPUT_BDAV) {
        for (size_t i = 0; i < values; ++i)
            out.insert(out.end(), {static_cast<uint8_t>(sample(i) >> 16),
                                   static_cast<uint8_t>(sample(i) >> 8),
                                   static_cast<uint8_t>(sample(i) & low_mask)});
        return out;
    }
    // Mono groups two values, every other channel count four. A padded frame holds 80 or 160
    // sample times, so the values always divide into whole groups and the inner loops never read
    // past the end.
    const size_t group = g.channels() == 1 ? 2 : 4;
    for (size_t first = 0; first < values; first += group) {
        for (size_t i = first; i < first + group; ++i)
            out.insert(out.end(),
                       {static_cast<uint8_t>(sample(i) >> 16), static_cast<uint8_t>(sample(i) >> 8)});
        // The low bits follow the high bytes of the whole group, which is why each group needs a
        // second pass over the same values.
        if (g.quantization == 2) {
            for (size_t i = first; i < first + group; ++i) out.push_back(static_cast<uint8_t>(sample(i)));
        } else {
            // Steps by two because each output byte carries the upper halves of two low bytes, the
            // earlier value on top: 0x56 and 0xEF give 0x5E.
            for (size_t i = first; i < first + group; i += 2)
                out.push_back(static_cast<uint8_t>((sample(i) & 0xF0) | (sample(i + 1) & 0xF0) >> 4));
        }
    }
    return out;
}

// Copies of what the host saw, so a result stays valid after the stream that recorded it is gone.
struct Output {
    Units units;
    std::vector<fake::Event> events;
};

// Host buffers of a frame and a little more, so that every frame flushes.
Output encode(const fake::Geometry &g, const Bytes &pcm, const std::vector<uint32_t> &calls,
           int abandon = 0) {
    fake::Host host;
    fake::Stream stream(g.unit_bytes() + 64);
    brevak_settings s = fake::settings(g.type, g.mode);
    s.quantization = g.quantization;
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, g.rate);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return {};
    EXPECT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    // The latest allocation is the sample buffer made by brevakInit. It is sized by what the host
    // sends, not by what leaves: at 20 bits a 48 kHz stereo DVD frame takes in 480 bytes and sends
    // 400.
    EXPECT_EQ(host.alloc_sizes.back(), g.input_bytes()) << "one frame of the host's bytes";
    size_t at = 0;
    // The sizes in calls must not add up to more than pcm holds, because the position moves on by
    // each size without a bound.
    for (uint32_t n : calls) {
        EXPECT_EQ(brevakPutBytes(a, pcm.data() + at, n), BREVAK_OK);
        at += n;
    }
    EXPECT_EQ(brevakDone(a, abandon), BREVAK_OK);
    brevakFree(a);
    EXPECT_FALSE(stream.misuse);
    // Checked after brevakFree, so it covers both the object and its sample buffer, with either
    // value of abandon.
    EXPECT_TRUE(host.live.empty());
    return {stream.units(), stream.events};
}

// Parameterized tests of this fixture are registered under the instantiation's prefix, so they
// stay apart from the plain TEST of the suite Layout further down.
class Layout : public testing::TestWithParam<fake::Geometry> {};

TEST_P(Layout, FramesFollowTheLayoutWithTheirSizesAndTimes) {
    const fake::Geometry g = GetParam();
    // Three whole frames, then a partial one that ends inside a sample.
    const Bytes pcm = fake::ramp(3 * g.input_bytes() + 3 * g.channels() * 5 + 2, 7);
    const Output run = encode(g, pcm, {static_cast<uint32_t>(pcm.size())});
    // One header, three whole frames and the padded one. The checks below index the header and
    // slice the frames by this count, so a wrong number has to stop the test.
    ASSERT_EQ(run.units.size(), 5u);
    const uint8_t *header = run.units[0].bytes.data();
    EXPECT_EQ(header[2] >> 5 & 3, static_cast<int>(g.quantization)) << "header bits 6-5";
    // The header field has three bits, so a mode above 7 shows only its low bits: mode 9 is
    // written as 1.
    EXPECT_EQ(header[2] >> 2 & 7, static_cast<int>(g.mode & 7)) << "header bits 4-2";
    const Bytes want = model(g, pcm);
    // Guards the slices taken in the loop: four frames of unit_bytes must exist in the model's
    // output before iterators are formed into it.
    ASSERT_EQ(want.size(), 4 * g.unit_bytes());
    for (size_t k = 1; k < run.units.size(); ++k) {
        const fake::Unit &u = run.units[k];
        EXPECT_EQ(u.size, g.unit_bytes());
        // Time starts at zero with the first frame and not with the header, so unit k carries k -
        // 1 steps. The padded last frame counts as a full step like the others.
        EXPECT_EQ(u.time, static_cast<int64_t>(k - 1) * g.ticks());
        const auto from = static_cast<long>((k - 1) * g.unit_bytes());
        EXPECT_EQ(u.bytes, Bytes(want.begin() + from, want.begin() + from + static_cast<long>(g.unit_bytes())))
            << "frame " << k - 1;
    }
}

// WAV is left out because it has no frames of fixed size or time step to compare; its header and
// data are checked by Wav24.
std::vector<fake::Geometry> framed_geometries() {
    std::vector<fake::Geometry> framed;
    for (const fake::Geometry &g : fake::every_geometry())
        if (g.type == OUTPUT_DVD || g.type == OUTPUT_BDAV) framed.push_back(g);
    return framed;
}

INSTANTIATE_TEST_SUITE_P(EveryGeometry, Layout, testing::ValuesIn(framed_geometries()),
                         [](const auto &p) { return p.param.name(); });

// Frame sizes as a host reads them from its first frame, against numbers
// worked out by hand, and the largest unit.
TEST(Sizes, FramesFollowTheChannelsAndTheSampleDepth) {
    struct Case {
        uint32_t type, mode, rate, quantization, frame_bytes;
    };
    // Worked by hand as sample times x channels x bytes per value, with 2.5 bytes for 20-bit DVD
    // and 3 for 20-bit BDAV. DVD with 5 channels at 48 kHz and 20 bits is 80 x 5 x 2.5 = 1000. DVD
    // at 192 kHz has 160 sample times, as at 96 kHz, so 6 channels at 24 bits give 160 x 6 x 3 =
    // 2880.
    const Case cases[] = {
        {OUTPUT_DVD, 1, 48000, 2, 480},      {OUTPUT_DVD, 1, 48000, 1, 400},
        {OUTPUT_DVD, 0, 48000, 1, 200},      {OUTPUT_DVD, 5, 96000, 1, 2400},
        {OUTPUT_DVD, 5, 192000, 2, 2880},    {OUTPUT_DVD, 2, 48000, 0, 480},
        {OUTPUT_DVD, 4, 48000, 1, 1000},     {OUTPUT_DVD, 7, 48000, 0, 1280},
        {OUTPUT_DVD, 7, 96000, 2, 3840},     {OUTPUT_DVD, 6, 48000, 2, 1680},
        {OUTPUT_BDAV, 1, 48000, 1, 1440},    {OUTPUT_BDAV, 5, 192000, 2, 17280},
        {OUTPUT_BDAV, 5, 192000, 0, 11520},  {OUTPUT_BDAV, 3, 48000, 0, 1920},
        {OUTPUT_BDAV, 7, 48000, 2, 5760},    {OUTPUT_BDAV, 7, 192000, 2, 23040},
    };
    for (const Case &c : cases) {
        // Room for the header and the largest frame, 4 + 23040 bytes, in one host buffer.
        fake::Stream stream(32768);
        brevak_settings s = fake::settings(c.type, c.mode);
        s.quantization = c.quantization;
        audio_object *a = brevakNew(nullptr, &s, nullptr, nullptr, c.rate);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        // One byte is enough to make a frame pending; brevakDone then has to send it at full size,
        // which is the number a host would read.
        const Bytes pcm(1, 0);
        brevakPutBytes(a, pcm.data(), 1);
        brevakDone(a, 0);
        brevakFree(a);
        const Units units = stream.units();
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[1].size, c.frame_bytes) << c.type << " " << c.mode << " " << c.rate;
    }
    EXPECT_EQ(BREVAK_MAX_UNIT_BYTES, 23040u) << "BDAV, 192 kHz, 8 channels, 24 bits";
}

// A stream that ends inside a sample: the sample is completed with zero
// bytes, then the frame with zeros.
TEST(Layout, ALastPartialSampleIsCompletedWithZeros) {
    const fake::Geometry g{OUTPUT_BDAV, 1, 48000, 2};
    // Five bytes are one whole sample and two bytes of the next. The missing byte is the highest,
    // so it leaves first in its sample: 0x55 0x44 comes out as 00 55 44.
    const Output run = encode(g, {0x11, 0x22, 0x33, 0x44, 0x55}, {5});
    ASSERT_EQ(run.units.size(), 2u);
    Bytes want = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44};
    want.resize(1440, 0);
    EXPECT_EQ(run.units[1].bytes, want);

    const fake::Geometry dvd{OUTPUT_DVD, 1, 48000, 2};
    // The calls split the first sample after its first byte and end one byte into the second, so
    // the bytes must be gathered across calls before they can be regrouped.
    const Output d = encode(dvd, {0x11, 0x22, 0x33, 0x44}, {1, 2, 1});
    ASSERT_EQ(d.units.size(), 2u);
    // L0 = 0x332211, R0 = 0x000044 (its two missing bytes), L1 = R1 = 0.
    want = {0x33, 0x22, 0x00, 0x00, 0, 0, 0, 0, 0x11, 0x44, 0, 0};
    want.resize(480, 0);
    EXPECT_EQ(d.units[1].bytes, want);
}

uint32_t le32(const Bytes &b, size_t at) {
    // The top byte is cast before its shift, because as a promoted int a value of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const Bytes &b, size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); }

TEST(Wav24, TheHeaderDescribes24BitSamplesAndTheDataPassUnchanged) {
    struct Case {
        uint32_t mode, rate, channels;
    };
    // Channels stand beside the modes because the two do not follow one rule: mode 9 has two
    // channels like mode 1, while modes 2, 5, 6 and 7 have one more than their number.
    for (const Case c : {Case{0, 48000, 1}, Case{1, 96000, 2}, Case{9, 48000, 2},
                         Case{2, 48000, 3}, Case{5, 192000, 6}, Case{6, 96000, 7},
                         Case{7, 48000, 8}}) {
        fake::Host host;
        fake::Stream stream(1024);
        brevak_settings s = fake::settings(OUTPUT_WAV, c.mode);
        s.quantization = 2;
        // The header is sent before any data, so its sizes come from this count of sample times
        // and not from the bytes that follow. In stereo it promises 1000 x 6 = 6000 bytes although
        // only 2500 are sent.
        s.sample_count = 1000;
        audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, c.rate);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        const Bytes pcm = fake::ramp(2500);
        EXPECT_EQ(brevakPutBytes(a, pcm.data(), 2500), BREVAK_OK);
        EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
        brevakFree(a);
        const Units units = stream.units();
        ASSERT_EQ(units.size(), 4u);
        const Bytes &h = units[0].bytes;
        ASSERT_EQ(h.size(), 44u);
        const uint32_t block = 3 * c.channels;
        EXPECT_EQ(le16(h, 20), 1u) << "PCM";
        EXPECT_EQ(le16(h, 22), c.channels);
        EXPECT_EQ(le32(h, 24), c.rate);
        EXPECT_EQ(le32(h, 28), c.rate * block);
        EXPECT_EQ(le16(h, 32), block);
        EXPECT_EQ(le16(h, 34), 24u);
        EXPECT_EQ(le32(h, 40), 1000 * block);
        // The RIFF size leaves out its own 8 bytes of tag and size, so of the 44 header bytes 36
        // are added: 6036 for the stereo case.
        EXPECT_EQ(le32(h, 4), 1000 * block + 36);
        Bytes data;
        // The host buffer of 1024 bytes cannot hold 2500 at once, so the data arrive in three
        // units that have to be joined before comparing.
        for (size_t k = 1; k < units.size(); ++k)
            data.insert(data.end(), units[k].bytes.begin(), units[k].bytes.end());
        EXPECT_EQ(data, pcm);
        // The first data mark names the size of the whole call, not just the part that fits in the
        // current host buffer.
        EXPECT_EQ(units[1].size, 2500u) << "pieces as for 16 bits";
    }
}

}  // namespace
