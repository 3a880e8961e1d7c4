// SPDX-License-Identifier: MIT
// WAV output: the RIFF header, the pieces and their marks, failures, and a
// file that a real reader accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/message_texts.h"
#include "support/session.h"

using Bytes = std::vector<uint8_t>;
using Units = std::vector<fake::Unit>;

namespace {

Bytes from_hex(const char *hex) {
    Bytes out;
    unsigned v;
    int used;
    // `used` counts any blanks skipped as well as the digits, so the pointer lands just behind the
    // pair read. %n does not add to the return value, so 1 means one byte was read, and the end of
    // the string ends the loop.
    while (std::sscanf(hex, " %2x%n", &v, &used) == 1) {
        out.push_back(static_cast<uint8_t>(v));
        hex += used;
    }
    return out;
}

uint32_t le32(const Bytes &b, size_t at) {
    // The top byte is converted before its shift because a value of 0x80 or more moved up by 24
    // would not fit a signed int. The other three bytes stay below the sign bit.
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const Bytes &b, size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); }

// Host buffers of 1024 bytes: all that WAV output needs.
struct Wav : fake::SessionTest {
    Wav() { stream.size = 1024; }

    void open(uint32_t mode, uint32_t rate, uint32_t sample_count) {
        brevak_settings s = fake::settings(OUTPUT_WAV, mode);
        s.sample_count = sample_count;
        SessionTest::open(s, rate);
    }
    Bytes header(uint32_t mode, uint32_t rate, uint32_t count) {
        open(mode, rate, count);
        // The header goes out with the first bytes, so two bytes are enough to get it whatever
        // count was announced. That makes two units: the header and one piece.
        put({0, 0});
        brevakDone(a, 0);
        brevakFree(a);
        // The object is freed, so the fixture must not keep its address; the next open() stores a
        // new one.
        a = nullptr;
        const Units units = stream.units();
        EXPECT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0].size, 44u);
        EXPECT_EQ(units[0].time, 0);
        // Without this a second header() in the same test would find four units instead of two.
        stream.clear_events();
        return units[0].bytes;
    }
};

TEST_F(Wav, StereoHeaderByteForByte) {
    // 48000 frames of 4 bytes are 192000, or 0x2EE00, which appears both as the byte rate and as
    // the data size. The RIFF size is 36 more, 0x2EE24.
    EXPECT_EQ(header(1, 48000, 48000),
              from_hex("52 49 46 46 24 EE 02 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 "
                       "80 BB 00 00 00 EE 02 00 04 00 10 00 64 61 74 61 00 EE 02 00"));
    // Mode 9 also has two channels, and nothing in the header tells it from mode 1.
    EXPECT_EQ(header(9, 48000, 48000), header(1, 48000, 48000));
}

TEST_F(Wav, HeaderFieldsFollowChannelsRateAndCount) {
    struct Case {
        uint32_t mode, rate, count, channels, block, riff, data;
    };
    // The data size is count times block and the RIFF size 36 more. 0x7FFFFFED mono frames give
    // 0xFFFFFFDA and 0xFFFFFFFE. With one frame more the RIFF size would be 2^32 and wrap to 0, so
    // both fields say 0xFFFFFFFF. In the last case the data size itself, 0x180000000, is already
    // past 32 bits.
    const Case cases[] = {
        {0, 48000, 1000, 1, 2, 2036, 2000},
        {5, 96000, 0, 6, 12, 36, 0},
        {1, 192000, 7, 2, 4, 64, 28},
        // The largest announced length that still fits 32 bits...
        {0, 48000, 0x7FFFFFEDu, 1, 2, 0xFFFFFFFEu, 0xFFFFFFDAu},
        // ...and beyond it, "length unknown" rather than a wrapped size.
        {0, 48000, 0x7FFFFFEEu, 1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1, 48000, 0xFFFFFFFFu, 2, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {5, 192000, 0x20000000u, 6, 12, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const Bytes h = header(c.mode, c.rate, c.count);
        ASSERT_EQ(h.size(), 44u);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
        EXPECT_EQ(le32(h, 4), c.riff);
        EXPECT_EQ(le32(h, 16), 16u);
        EXPECT_EQ(le16(h, 20), 1u);
        EXPECT_EQ(le16(h, 22), c.channels);
        EXPECT_EQ(le32(h, 24), c.rate);
        EXPECT_EQ(le32(h, 28), c.rate * c.block);
        EXPECT_EQ(le16(h, 32), c.block);
        EXPECT_EQ(le16(h, 34), 16u);
        EXPECT_EQ(le32(h, 40), c.data);
    }
}

TEST_F(Wav, PiecesOfAtMost1024WithTheCallsRemainingBytes) {
    struct Case {
        size_t n;
        // The mark size is what the call still had to deliver when the piece began, the piece
        // included: 2500 bytes go out as 1024, 1024 and 452, marked 2500, 1476 and 452. A call of
        // no bytes still sends one empty piece.
        std::vector<std::pair<size_t, uint32_t>> pieces;  // bytes, mark size
    };
    const Case cases[] = {
        {1024, {{1024, 1024}}},
        {1025, {{1024, 1025}, {1, 1}}},
        {2500, {{1024, 2500}, {1024, 1476}, {452, 452}}},
        {3, {{3, 3}}},
        {0, {{0, 0}}},
    };
    open(1, 48000, 100);
    put({1, 2});  // the header goes with the first bytes
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        // Drops the units of the previous call, and the header on the first pass, so that the
        // count below covers this call alone.
        stream.clear_events();
        const Bytes pcm = fake::ramp(c.n, static_cast<unsigned>(c.n));
        EXPECT_EQ(put(pcm), BREVAK_OK);
        const Units units = stream.units();
        ASSERT_EQ(units.size(), c.pieces.size());
        size_t at = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].bytes, Bytes(pcm.begin() + static_cast<long>(at),
                                            pcm.begin() + static_cast<long>(at + c.pieces[i].first)));
            EXPECT_EQ(units[i].size, c.pieces[i].second);
            EXPECT_EQ(units[i].time, 0);
            at += c.pieces[i].first;
        }
    }
}

TEST_F(Wav, HeaderOnceAheadOfTheFirstBytesAndDataUnchanged) {
    open(1, 48000, 10);
    EXPECT_EQ(put({}), BREVAK_OK);
    EXPECT_EQ(stream.units(), (Units{{{}, 0, 0}})) << "an empty piece, no header yet";
    stream.clear_events();
    Bytes all;
    // These add up to 7052 bytes against the 40 announced, ten stereo frames of 4 bytes. The extra
    // data passes through and the header keeps the announced size.
    for (size_t n : {3u, 5000u, 1u, 0u, 2048u}) {
        const Bytes pcm = fake::ramp(n, static_cast<unsigned>(n));
        put(pcm);
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    const Bytes out = stream.bytes();
    ASSERT_EQ(out.size(), 44 + all.size());
    EXPECT_EQ(le32(out, 40), 40u) << "sizes are those announced, not those delivered";
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), all);
    stream.clear_events();
    EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    EXPECT_TRUE(stream.calls().empty()) << "no last frame, nothing pending";
}

TEST_F(Wav, AFailedWriterIsReportedAfterTheCallsUnits) {
    stream.bad_write_at = 1;  // the first piece
    open(1, 48000, 10);
    EXPECT_EQ(put(fake::ramp(1500)), BREVAK_FAILED);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_current});
    const Units units = stream.units();
    ASSERT_EQ(units.size(), 3u) << "header and both pieces still marked";
    EXPECT_EQ(units[2].size, 476u);
    EXPECT_TRUE(units[2].bytes.empty());
    EXPECT_EQ(put({1}), BREVAK_FAILED);
    EXPECT_EQ(brevakDone(a, 0), BREVAK_FAILED);
}

// The tools people use must read what the module writes.
TEST_F(Wav, ARealReaderAcceptsTheFile) {
    const uint32_t frames = 4800;
    open(1, 48000, frames);
    const Bytes pcm = fake::ramp(frames * 4);
    // 777 is not a multiple of the 4-byte frame, so calls split samples and frames. The last of
    // them has just 552 bytes, hence the minimum.
    for (size_t at = 0; at < pcm.size(); at += 777) {
        const size_t n = std::min<size_t>(777, pcm.size() - at);
        ASSERT_EQ(brevakPutBytes(a, pcm.data() + at, static_cast<uint32_t>(n)), BREVAK_OK);
    }
    ASSERT_EQ(brevakDone(a, 0), BREVAK_OK);
    const Bytes out = stream.bytes();
    const std::string path = ::testing::TempDir() + "brevak_wav_test.wav";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before soxi opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(out.data()),
                                                static_cast<std::streamsize>(out.size()));

    // channels, rate, sample frames, bits: one question per run of soxi
    const std::string command = "for q in c r s b; do soxi -$q '" + path + "' || exit 1; done 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    std::string got;
    while (std::fgets(line, sizeof line, p)) got += line;
    // pclose waits for the shell, and its status is known only after that, so the output is read
    // to its end first.
    const int status = pclose(p);
    ASSERT_EQ(status, 0) << "soxi (package sox) failed: " << got;
    EXPECT_EQ(got, "2\n48000\n4800\n16\n");
    std::remove(path.c_str());
}

}  // namespace
