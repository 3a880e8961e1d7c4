// SPDX-License-Identifier: MIT
// The RIFF/WAVE header parser, from a file and from a pipe: what it reads,
// what it hands to libsndfile whole, and what it refuses with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input/readers/wav_reader.h"

namespace {

using brevak_tool::fd_input;
using brevak_tool::wav_format;
using brevak_tool::wav_parse;
using Bytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores numbers; bits above the sixteenth are dropped.
void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes &b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
// The size field leaves out the pad byte: a 7-byte body is announced as 7 but takes 8 bytes, and a
// parser that skips only 7 misses the next chunk's id.
void chunk(Bytes &b, const char *id, const Bytes &body) {
    b.insert(b.end(), id, id + 4);
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) b.push_back(0);
}
// The 16-byte format body. An `align` of 0 means derive it, 2 channels of 16 bits giving 4; any
// other value is written as given, which is how the table makes a header that contradicts itself.
Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align = 0) {
    Bytes f;
    put16(f, tag), put16(f, channels), put32(f, rate);
    // Multiplied before the division, so that sample sizes below a byte keep their share: 2
    // channels of 4 bits at 48000 Hz give 48000 bytes a second.
    put32(f, rate * channels * bits / 8);
    put16(f, align != 0 ? align : static_cast<uint32_t>(channels * bits / 8)), put16(f, bits);
    return f;
}
// Adds 24 bytes to the plain body, 40 in all. The 22 counts what follows that field: 2 for the
// bits, 4 for the mask and 16 for the sub-format, whose first two bytes are the format tag `sub`.
Bytes extensible(uint16_t channels, uint16_t bits, uint32_t mask, uint16_t sub) {
    Bytes f = fmt(0xFFFE, channels, 48000, bits);
    put16(f, 22), put16(f, bits), put32(f, mask), put16(f, sub);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
    return f;
}
// The outer size covers "WAVE" and the chunks but not the 8 bytes before them. Chunks are written
// in the order given, so a case can put data ahead of its format.
Bytes riff(const std::vector<std::pair<const char *, Bytes>> &chunks) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const auto &[id, b] : chunks) chunk(body, id, b);
    Bytes out = {'R', 'I', 'F', 'F'};
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Parses `bytes` from a regular file, or from a pipe a thread writes.
wav_parse parse(const Bytes &bytes, bool pipe_input, wav_format &f, std::string &why,
                size_t *kept = nullptr) {
    int fd = -1;
    std::thread writer;
    if (pipe_input) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        // Written from a thread because a pipe holds a limited amount and write blocks once it is
        // full. The thread has its own copy of the bytes, and closing the write end is what lets
        // the reader see the end of input.
        writer = std::thread([w = p[1], bytes] {
            size_t at = 0;
            // A write may take fewer bytes than asked, so the loop goes on from where the last one
            // stopped.
            while (at < bytes.size()) {
                const ssize_t n = ::write(w, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(w);
        });
        fd = p[0];
    } else {
        FILE *tmp = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), tmp);
        std::fflush(tmp);
        // The duplicate keeps the temporary file open after fclose. It shares the file position,
        // which stands at the end after the writes, hence the seek back to 0.
        fd = ::dup(fileno(tmp));
        std::fclose(tmp);
        ::lseek(fd, 0, SEEK_SET);
    }
    wav_parse r;
    {
        fd_input in(fd, true);
        r = brevak_tool::parse_wav(in, f, why);
        // Taken before the drain below, so that it tells what parsing alone kept.
        if (kept != nullptr) *kept = in.prefix().size();
        // Drain a pipe so that its writer ends.
        uint8_t sink[4096];
        // Without this, a writer still blocked on a full pipe would never end and the join would
        // hang. Regular files skip it.
        while (pipe_input && in.read(sink, sizeof sink) > 0) {
        }
    }
    // Only the pipe case starts a thread, and destroying one that is still joinable would end the
    // program.
    if (writer.joinable()) writer.join();
    return r;
}

TEST(ParseWav, ReadsPcmFloatAndExtensibleHeadersFromFilesAndPipes) {
    const Bytes data(12, 0);
    // Both kinds of input must give the same answers, though a pipe cannot be sought back and a
    // file can.
    for (bool pipe_input : {false, true}) {
        wav_format f;
        std::string why;
        // The odd-sized JUNK chunk comes first, so the format is found only if unknown chunks are
        // skipped together with their pad byte.
        ASSERT_EQ(parse(riff({{"JUNK", Bytes(7, 1)}, {"fmt ", fmt(1, 2, 44100, 16)}, {"data", data}}),
                        pipe_input, f, why),
                  wav_parse::ok);
        EXPECT_EQ(f.channels, 2u);
        EXPECT_EQ(f.rate, 44100u);
        EXPECT_EQ(f.bits, 16u);
        EXPECT_EQ(f.data_size, 12u);
        EXPECT_FALSE(f.mask);
        ASSERT_EQ(parse(riff({{"fmt ", extensible(6, 24, 0x60F, 1)}, {"data", {}}}), pipe_input, f, why),
                  wav_parse::ok);
        EXPECT_EQ(f.mask, 0x60Fu);
        // The same `f` held 12 from the parse before, so this also needs the parser to clear what
        // an earlier header left.
        EXPECT_FALSE(f.data_size) << "0 announces: read to the end";
        ASSERT_EQ(parse(riff({{"fmt ", fmt(3, 1, 48000, 64)}, {"data", data}}), pipe_input, f, why),
                  wav_parse::ok);
        EXPECT_TRUE(f.is_float);
    }
}

// The line between the two results: other is a format this parser does not take itself, including
// a block align that does not fit the sample size, while broken means missing, misplaced or too
// short chunks and must come with a reason.
TEST(ParseWav, HandsOtherFormatsOnWholeAndRefusesBrokenOnes) {
    struct Case {
        const char *name;
        Bytes bytes;
        wav_parse want;
        const char *why;  // part of the reason, for broken ones
    };
    const Case cases[] = {
        {"not RIFF", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0}, wav_parse::other, ""},
        {"ADPCM", riff({{"fmt ", fmt(2, 2, 48000, 4, 2048)}, {"data", {}}}), wav_parse::other, ""},
        {"8-bit", riff({{"fmt ", fmt(1, 1, 8000, 8)}, {"data", {}}}), wav_parse::other, ""},
        {"wrong block align", riff({{"fmt ", fmt(1, 2, 48000, 16, 3)}, {"data", {}}}), wav_parse::other, ""},
        {"extensible ADPCM", riff({{"fmt ", extensible(2, 16, 3, 2)}, {"data", {}}}), wav_parse::other, ""},
        {"data first", riff({{"data", Bytes(4)}, {"fmt ", fmt(1, 2, 48000, 16)}}), wav_parse::broken,
         "data chunk comes before its format chunk"},
        {"no data", riff({{"fmt ", fmt(1, 2, 48000, 16)}}), wav_parse::broken, "no data chunk"},
        {"short format", riff({{"fmt ", Bytes(8)}, {"data", {}}}), wav_parse::broken, "format chunk has 8 bytes"},
    };
    for (const Case &c : cases)
        for (bool pipe_input : {false, true}) {
            wav_format f;
            std::string why;
            size_t kept = 0;
            EXPECT_EQ(parse(c.bytes, pipe_input, f, why, &kept), c.want) << c.name;
            // The other rows carry an empty `why`, which any text would match, so the reason is
            // checked for broken ones alone.
            if (c.want == wav_parse::broken) {
                EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            }
            // Bytes taken from a pipe cannot be read again, so the next reader depends on the kept
            // prefix; for files the count is not checked.
            if (c.want == wav_parse::other && pipe_input) {
                EXPECT_GT(kept, 0u) << c.name << ": the bytes read are kept for the next reader";
            }
        }
}

}  // namespace
