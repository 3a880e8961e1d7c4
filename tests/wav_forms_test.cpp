// SPDX-License-Identifier: MIT
// The extensible WAV and Wave64 forms: their headers field by field against
// the layout written out here (every mode, depth and rate), the mask from
// the host or by default, refused masks, RF64 either side of 4 GiB by the
// announced count, unknown lengths, and 20-bit samples in 24-bit containers
// however the calls split them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/geometries.h"
#include "support/message_texts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts at the highest byte and shifts downwards, so the byte at `at` ends up lowest: 24 EE 02 00
// read with n = 4 gives 0x0002EE24. Widths up to 8 fit the result. Nothing checks the range, so
// the tests that read many fields assert the header's size first.
uint64_t le(const Bytes &b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
std::string tag(const Bytes &b, size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4); }

// Indexed by channel count minus one, and each entry has as many bits set as it has channels: 0x33
// has four and stands at index 3, 0x63F has eight and stands at index 7.
const uint32_t default_masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
// Follows the four-letter name in the wave, fmt and data GUIDs of Wave64. The riff GUID ends
// differently, so its test spells out all 16 bytes.
const uint8_t w64_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// Holds copies of what the host and stream recorded, because both are locals of encode() and are
// gone when it returns.
struct Session {
    std::vector<fake::Unit> units;
    std::vector<std::string> asked, errors;
    int32_t init = BREVAK_OK;
    int mask_calls = 0;
};

// One session of `pcm` in the given calls, with a host that answers
// "channel_mask" with `mask` when `answer_mask`.
Session encode(uint32_t type, uint32_t mode, uint32_t q, uint32_t rate, uint32_t count, const Bytes &pcm,
           const std::vector<uint32_t> &calls, bool answer_mask = false, uint32_t mask = 0) {
    // A host offers a function by listing its name, so without this insertion the lookup has no
    // "channel_mask" and the module falls back to its default mask. The value stored in
    // `host.channel_mask` matters only when the name is listed.
    std::set<std::string> names = fake::all_names;
    if (answer_mask) names.insert("channel_mask");
    fake::Host host(names);
    host.channel_mask = mask;
    fake::Stream stream(1024);
    brevak_settings s = fake::settings(type, mode);
    s.quantization = q;
    s.sample_count = count;
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, rate);
    EXPECT_NE(a, nullptr);
    Session r;
    r.init = brevakInit(a, stream.get());
    // After a refused init no bytes are put and brevakDone is skipped, but the object is still
    // freed below. `calls` holds byte counts taken from `pcm` in sequence, so their sum must not
    // exceed its size.
    if (r.init == BREVAK_OK) {
        size_t at = 0;
        for (uint32_t n : calls) {
            EXPECT_EQ(brevakPutBytes(a, pcm.data() + at, n), BREVAK_OK);
            at += n;
        }
        EXPECT_EQ(brevakDone(a, 0), BREVAK_OK);
    }
    brevakFree(a);
    EXPECT_FALSE(stream.misuse);
    r.units = stream.units();
    r.asked = host.asked;
    r.errors = host.errors;
    r.mask_calls = host.mask_calls;
    return r;
}

// The 40-byte extensible `fmt ` body at `at`.
void expect_format(const Bytes &h, size_t at, uint32_t channels, uint32_t rate, uint32_t q, uint32_t mask) {
    // q = 0 is 16 bits, 1 is 20 bits in a 24-bit container, 2 is 24 bits. Block and byte rate
    // follow the container, not the valid bits: stereo with q = 1 at 48000 gives a block of 6
    // bytes and 288000 bytes a second, while the valid-bits field says 20.
    const uint32_t container = q == 0 ? 16 : 24, block = channels * container / 8;
    EXPECT_EQ(le(h, at, 2), 0xFFFEu);
    EXPECT_EQ(le(h, at + 2, 2), channels);
    EXPECT_EQ(le(h, at + 4, 4), rate);
    EXPECT_EQ(le(h, at + 8, 4), rate * block);
    EXPECT_EQ(le(h, at + 12, 2), block);
    EXPECT_EQ(le(h, at + 14, 2), container);
    EXPECT_EQ(le(h, at + 16, 2), 22u) << "cbSize";
    EXPECT_EQ(le(h, at + 18, 2), q == 1 ? 20u : container) << "valid bits";
    EXPECT_EQ(le(h, at + 20, 4), mask);
    EXPECT_EQ(std::memcmp(h.data() + at + 24, pcm_guid, 16), 0) << "PCM sub-format";
}

TEST(ExtensibleWav, EveryModeDepthAndRateWithTheDefaultMask) {
    // Mode 8 is left out because it has no valid channel count; the last part of the refused-mask
    // test relies on that.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u})
        for (uint32_t q : {0u, 1u, 2u})
            for (uint32_t rate : {48000u, 96000u, 192000u}) {
                const uint32_t channels = fake::mode_channels[mode];
                const uint32_t block = channels * (q == 0 ? 2 : 3);
                const uint32_t frames = 100;
                const Bytes pcm = fake::ramp(frames * block, mode + q);
                const Session r = encode(OUTPUT_WAV_EXTENSIBLE, mode, q, rate, frames, pcm,
                                     {static_cast<uint32_t>(pcm.size())});
                ASSERT_EQ(r.init, BREVAK_OK);
                const Bytes &h = r.units.at(0).bytes;
                // 12 bytes of RIFF and WAVE, 8 + 28 of JUNK, 8 + 40 of fmt and 8 of data header
                // make 104. The RIFF size leaves out its own first 8 bytes, hence data + 96 below.
                ASSERT_EQ(h.size(), 104u);
                EXPECT_EQ(r.units[0].size, 104u);
                EXPECT_EQ(r.units[0].time, 0);
                EXPECT_EQ(tag(h, 0), "RIFF");
                EXPECT_EQ(le(h, 4, 4), frames * block + 96);
                EXPECT_EQ(tag(h, 8), "WAVE");
                EXPECT_EQ(tag(h, 12), "JUNK");
                EXPECT_EQ(le(h, 16, 4), 28u);
                // The JUNK body is as long as a ds64 body, so the chunks after it keep their
                // offsets when the header has to become RF64.
                EXPECT_EQ(Bytes(h.begin() + 20, h.begin() + 48), Bytes(28, 0));
                EXPECT_EQ(tag(h, 48), "fmt ");
                EXPECT_EQ(le(h, 52, 4), 40u);
                expect_format(h, 56, channels, rate, q, default_masks[channels - 1]);
                EXPECT_EQ(tag(h, 96), "data");
                EXPECT_EQ(le(h, 100, 4), frames * block);
            }
}

TEST(Wave64, GuidChunksWithSixtyFourBitSizesAlignedToEight) {
    for (uint32_t mode : {0u, 1u, 5u, 7u})
        for (uint32_t q : {0u, 1u, 2u}) {
            const uint32_t channels = fake::mode_channels[mode];
            const uint32_t block = channels * (q == 0 ? 2 : 3);
            // 333 frames make lengths that are not multiples of 8 in several layouts, for example
            // 666 bytes for 16-bit mono, so padding after the data would show in the byte count at
            // the end.
            const Bytes pcm = fake::ramp(333 * block);
            const Session r = encode(OUTPUT_WAVE64, mode, q, 96000, 333, pcm, {static_cast<uint32_t>(pcm.size())});
            const Bytes &h = r.units.at(0).bytes;
            // A chunk header here is a 16-byte GUID and an 8-byte size. The riff header takes 24
            // bytes, the bare wave GUID 16, fmt 24 + 40 and the data header 24, which puts fmt at
            // 40, data at 104 and the samples at 128.
            ASSERT_EQ(h.size(), 128u);
            const uint8_t riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
            EXPECT_EQ(std::memcmp(h.data(), riff, 16), 0);
            EXPECT_EQ(le(h, 16, 8), 128u + 333 * block) << "riff: the whole file";
            for (const auto &[at, name] : {std::pair<size_t, const char *>{24, "wave"}, {40, "fmt "}, {104, "data"}}) {
                EXPECT_EQ(tag(h, at), name);
                EXPECT_EQ(std::memcmp(h.data() + at + 4, w64_tail, 12), 0) << name;
            }
            EXPECT_EQ(le(h, 56, 8), 64u) << "fmt: its 24-byte header and 40 bytes";
            expect_format(h, 64, channels, 96000, q, default_masks[channels - 1]);
            // Unlike RIFF, Wave64 counts the chunk's own header in its size, so 24 is added to the
            // sample bytes.
            EXPECT_EQ(le(h, 120, 8), 24u + 333 * block) << "data: its header and the samples";
            size_t data = 0;
            for (size_t k = 1; k < r.units.size(); ++k) data += r.units[k].bytes.size();
            EXPECT_EQ(data, 333u * block) << "no pad after the data";
        }
}

TEST(ExtensibleWav, Rf64PastFourGibibytesByTheAnnouncedCount) {
    // 8 channels of 24 bits: 24 bytes a frame. RIFF size = data + 96 fits
    // 32 bits up to 178956966 frames.
    struct Case {
        uint32_t frames;
        bool rf64;
    };
    // At 178956966 frames the data is 4294967184 bytes and the RIFF size 4294967280, which still
    // fits. One frame more gives 4294967208 bytes of data, which would fit alone, but the RIFF
    // size becomes 4294967304, so it is the RIFF size that decides. 0xFFFFFFFE is the largest
    // count that does not mean an unknown length.
    for (const Case c : {Case{178956966, false}, Case{178956967, true}, Case{0xFFFFFFFE, true}}) {
        // Two frames are delivered whatever count is announced, which lets the test reach sizes
        // past 4 GiB without producing the data.
        const Session r = encode(OUTPUT_WAV_EXTENSIBLE, 7, 2, 48000, c.frames, fake::ramp(48), {48});
        const Bytes &h = r.units.at(0).bytes;
        const uint64_t data = uint64_t{c.frames} * 24;
        EXPECT_EQ(tag(h, 0), c.rf64 ? "RF64" : "RIFF") << c.frames;
        EXPECT_EQ(tag(h, 12), c.rf64 ? "ds64" : "JUNK");
        EXPECT_EQ(le(h, 16, 4), 28u);
        // In RF64 both 32-bit size fields are filled with ones and the real values move to ds64:
        // three 64-bit fields and a 32-bit table length, 28 bytes in all, from offset 20 to 47.
        if (c.rf64) {
            EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
            EXPECT_EQ(le(h, 100, 4), 0xFFFFFFFFu);
            EXPECT_EQ(le(h, 20, 8), data + 96) << "ds64: RIFF size";
            EXPECT_EQ(le(h, 28, 8), data) << "ds64: data size";
            EXPECT_EQ(le(h, 36, 8), c.frames) << "ds64: sample count";
            EXPECT_EQ(le(h, 44, 4), 0u) << "ds64: table length";
        } else {
            EXPECT_EQ(le(h, 4, 4), data + 96);
            EXPECT_EQ(le(h, 100, 4), data);
        }
    }
}

TEST(ExtensibleWav, AnUnknownLengthIsSaidSoInEveryForm) {
    // A count of 0xFFFFFFFF means unknown. It must not be multiplied out like a real count, which
    // would select RF64, so the header stays RIFF with JUNK and both sizes are all ones.
    const Session wav = encode(OUTPUT_WAV_EXTENSIBLE, 1, 0, 48000, 0xFFFFFFFFu, fake::ramp(8), {8});
    const Bytes &h = wav.units.at(0).bytes;
    EXPECT_EQ(tag(h, 0), "RIFF");
    EXPECT_EQ(tag(h, 12), "JUNK");
    EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(h, 100, 4), 0xFFFFFFFFu);
    const Session w64 = encode(OUTPUT_WAVE64, 1, 0, 48000, 0xFFFFFFFFu, fake::ramp(8), {8});
    EXPECT_EQ(le(w64.units.at(0).bytes, 16, 8), UINT64_MAX);
    // The unknown data size differs from the riff size: its top bit is clear.
    EXPECT_EQ(le(w64.units.at(0).bytes, 120, 8), 0x7FFFFFFFFFFFFFFFull);
}

TEST(ChannelMask, TheHostsMaskIsAskedSeventhCalledOnceAndStated) {
    for (uint32_t type : {OUTPUT_WAV_EXTENSIBLE, OUTPUT_WAVE64}) {
        // 0x60F has six bits for the six channels of mode 5 and differs from the default 0x3F, so
        // finding it in the header proves that the host's answer was used.
        const Session r = encode(type, 5, 0, 48000, 10, fake::ramp(120), {120}, true, 0x60F);
        EXPECT_EQ(r.asked, (std::vector<std::string>{"malloc", "free", "err_printf", "prg_printf",
                                                     "wrn_printf", "inf_printf", "channel_mask"}));
        EXPECT_EQ(r.mask_calls, 1);
        // The mask lies 20 bytes into the fmt body, which starts at 56 in the WAV form and at 64
        // in Wave64.
        EXPECT_EQ(le(r.units.at(0).bytes, type == OUTPUT_WAVE64 ? 84 : 76, 4), 0x60Fu);
        // No positions at all is a valid mask too.
        const Session none = encode(type, 1, 0, 48000, 10, fake::ramp(40), {40}, true, 0);
        EXPECT_EQ(none.init, BREVAK_OK);
        EXPECT_EQ(le(none.units.at(0).bytes, type == OUTPUT_WAVE64 ? 84 : 76, 4), 0u);
    }
    // The other forms ask what they always asked.
    for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV, OUTPUT_WAV}) {
        const Session r = encode(type, 1, 0, 48000, 10, fake::ramp(40), {40}, true, 0x3);
        // The host does offer a mask here, yet these forms look up just the six basic names.
        EXPECT_EQ(r.asked.size(), 6u) << type;
        EXPECT_EQ(r.mask_calls, 0);
    }
}

TEST(ChannelMask, AMaskThatDoesNotFitIsRefusedByInitAndByTheChecks) {
    struct Case {
        uint32_t mode, mask;
    };
    const Case refused[] = {{1, 0x7}, {1, 0x1}, {5, 0x40003F}, {0, 0x40000}, {7, 0xFFFFFFFFu}};
    for (const Case c : refused)
        for (uint32_t type : {OUTPUT_WAV_EXTENSIBLE, OUTPUT_WAVE64}) {
            const uint32_t channels = fake::mode_channels[c.mode];
            const std::string want = texts::with(texts::channel_mask, c.mask, channels);
            const Session r = encode(type, c.mode, 0, 48000, 10, {}, {}, true, c.mask);
            EXPECT_EQ(r.init, BREVAK_ERR_CHANNEL_MASK) << std::hex << c.mask;
            EXPECT_EQ(r.errors, std::vector<std::string>{want});
            EXPECT_TRUE(r.units.empty()) << "nothing goes out";

            // In the checks: check 9, after the stream type's.
            std::set<std::string> names = fake::all_names;
            names.insert("channel_mask");
            fake::Host host(names);
            host.channel_mask = c.mask;
            brevak_settings s = fake::settings(type, c.mode);
            EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, BREVAK_STREAM_VCD, 48000), BREVAK_ERR_VCD);
            EXPECT_EQ(host.asked, (std::vector<std::string>{"err_printf", "channel_mask"}));
            EXPECT_EQ(brevakCheckNext(&s, BREVAK_STREAM_VCD, 48000), BREVAK_ERR_CHANNEL_MASK);
            EXPECT_EQ(host.errors.back(), want);
            EXPECT_EQ(brevakCheckNext(&s, BREVAK_STREAM_VCD, 48000), BREVAK_OK);
            EXPECT_EQ(host.mask_calls, 1) << "called once per enumeration";
            // A restart without the host's mask checks the default, which fits.
            EXPECT_EQ(brevakCheckSettings(&s, 0, 48000), BREVAK_OK);
            EXPECT_EQ(brevakCheckNext(&s, 0, 48000), BREVAK_OK);
        }
    // Only when the channels are valid: a bad mode reports P007 alone.
    std::set<std::string> names = fake::all_names;
    names.insert("channel_mask");
    fake::Host host(names);
    host.channel_mask = 0x1;
    brevak_settings s = fake::settings(OUTPUT_WAV_EXTENSIBLE, 8);
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 0, 48000), BREVAK_ERR_CHANNELS);
    EXPECT_EQ(brevakCheckNext(&s, 0, 48000), BREVAK_OK);
    // And not for the forms without a mask.
    s = fake::settings(OUTPUT_WAV, 1);
    EXPECT_EQ(brevakCheckFirst(host.lookup(), &s, 0, 48000), BREVAK_OK);
}

TEST(ExtensibleWav, TwentyBitSamplesLoseTheirLowNibbleWhereverTheCallsSplit) {
    std::mt19937 rng(20);
    // 5403 bytes are 900 stereo frames of 6 bytes and one more sample, so the input ends in the
    // middle of a frame.
    const Bytes pcm = fake::ramp(3 * 2 * 900 + 3, 9);
    Bytes want = pcm;
    // The lowest byte comes first in a 3-byte sample, so it is the one masked: AB CD EF becomes A0
    // CD EF. A call may start at any of the three bytes, so the position within the sample has to
    // carry over from call to call.
    for (size_t i = 0; i < want.size(); i += 3) want[i] &= 0xF0;
    for (uint32_t type : {OUTPUT_WAV_EXTENSIBLE, OUTPUT_WAVE64})
        for (int round = 0; round < 20; ++round) {
            const Session r = encode(type, 1, 1, 48000, 901, pcm, fake::random_split(pcm.size(), static_cast<uint32_t>(1 + rng() % 2000), rng));
            Bytes all;  // calls of no bytes send empty pieces, even before the header
            for (const fake::Unit &u : r.units) all.insert(all.end(), u.bytes.begin(), u.bytes.end());
            const size_t header = type == OUTPUT_WAVE64 ? 128 : 104;
            // The pieces are joined before the comparison, so the result depends on the byte
            // stream alone and not on how it was cut into units.
            ASSERT_EQ(Bytes(all.begin() + static_cast<long>(header), all.end()), want) << "round " << round;
        }
}

}  // namespace
