// SPDX-License-Identifier: MIT
// The writer: the exact host calls of attach, unit ends, flushes and close,
// the strict room test, the sticky error flag, and the bit operations.
#include <gtest/gtest.h>

#include <vector>

#include "support/fake_host.h"
#include "writer/bit_writer.h"
#include "writer/byteswap.h"

using namespace brevak;
using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

struct Writer : ::testing::Test {
    bit_writer w{};
    // Buffers of 16 bytes keep the edge of the buffer within reach of a few short puts.
    fake::Stream stream{16};

    void attach_audio() {
        writer_attach_audio(&w, stream.get());
        // Drops the calls made by attaching, so the expected lists in the tests begin with the
        // first put or unit end.
        stream.clear_events();
    }
    void put(const Bytes &b) { put_bytes(&w, static_cast<uint32_t>(b.size()), b.data()); }
    // After any failure nothing may be pending in the buffer.
    void expect_failed() {
        EXPECT_EQ(w.error, 1u);
        EXPECT_EQ(w.fill, 0);
    }
    void TearDown() override { EXPECT_FALSE(stream.misuse); }
};

TEST_F(Writer, AttachAsksSizeBufferSizeAndNothingElse) {
    stream.size = 320;
    EXPECT_EQ(writer_attach_audio(&w, stream.get()), 0);
    // The size is asked twice: once to request the buffer and once more after getting it.
    EXPECT_EQ(stream.calls(), (Calls{"buffer_size", "get_buffer(320)", "buffer_size"}));
    EXPECT_EQ(w.error, 0u);
    EXPECT_EQ(w.capacity, 320u);
    EXPECT_EQ(w.fill, 0);
    // 8 free bits mean that no partial byte is pending.
    EXPECT_EQ(w.bits_free, 8);
}

TEST_F(Writer, AttachWithoutAFirstBufferFailsEverythingButTheMarks) {
    // Calls count from 0, so this is the get_buffer made while attaching.
    stream.fail_get_buffer_at = 0;
    writer_attach_audio(&w, stream.get());
    expect_failed();
    stream.clear_events();

    put({1, 2, 3});
    expect_failed();
    EXPECT_TRUE(stream.calls().empty());

    unit_info info{};
    writer_end_unit(&w, &info);
    // Even a failed writer ends the unit: an empty write, a new buffer and the mark. The host
    // therefore sees as many units as it would without the failure.
    EXPECT_EQ(stream.calls(),
              (Calls{"write(0)", "buffer_size", "get_buffer(16)", "mark(0,0xf0002,16)"}));
    stream.clear_events();
    writer_close(&w);
    EXPECT_TRUE(stream.calls().empty()) << "a failed writer hands nothing over at close";
}

TEST_F(Writer, AUnitBelowCapacityIsOneWriteThenANewBufferThenItsMark) {
    attach_audio();
    put({1, 2, 3, 4, 5});
    unit_info info{};
    info.size = 5;
    info.time = 42;
    writer_end_unit(&w, &info);
    EXPECT_EQ(stream.calls(),
              (Calls{"write(5)", "buffer_size", "get_buffer(16)", "mark(0,0xf0002,16)"}));
    // The mark carries the caller's own unit_info pointer, so the record has to stay valid for as
    // long as the host uses it.
    EXPECT_EQ(stream.events.back().info, &info);
    EXPECT_EQ(stream.units(), (std::vector<fake::Unit>{{{1, 2, 3, 4, 5}, 5, 42}}));
    EXPECT_EQ(w.error, 0u);
}

TEST_F(Writer, AUnitOfExactlyCapacityStartsAFreshBuffer) {
    attach_audio();
    const Bytes full = fake::ramp(16);
    put(full);
    // Bytes go into the current buffer only if fill + n stays below the capacity. 0 + 16 does not,
    // so even an empty buffer is handed over first; the fresh one may then be filled to its end.
    EXPECT_EQ(stream.calls(), (Calls{"write(0)", "buffer_size", "get_buffer(16)"}));
    EXPECT_EQ(w.fill, 16);
    unit_info info{};
    writer_end_unit(&w, &info);
    // The put caused events 0 to 2, so event 3 is the write made by the unit end.
    EXPECT_EQ(stream.events[3].value, 16);
    EXPECT_EQ(stream.bytes(), full);
}

TEST_F(Writer, APutThatWouldFillThePartBufferGoesIntoTheNextOne) {
    attach_audio();
    put({9, 9, 9});
    put(fake::ramp(13));
    // 3 + 13 = 16 reaches the capacity, so the three bytes go out and the 13 start the next
    // buffer.
    EXPECT_EQ(stream.calls(), (Calls{"write(3)", "buffer_size", "get_buffer(16)"}));
    EXPECT_EQ(stream.events[0].bytes, (Bytes{9, 9, 9}));
    EXPECT_EQ(w.fill, 13);
    put({7, 7});  // 13 + 2 < 16: same buffer
    EXPECT_EQ(w.fill, 15);
}

TEST_F(Writer, AWrongWriteCountFailsButTheUnitStillEnds) {
    // A write has to return exactly the count it was given. One too few, one too many and, with
    // -4, none at all are equally errors.
    for (int32_t delta : {-1, 1, -4}) {
        SCOPED_TRACE(delta);
        fake::Stream s{16};
        s.bad_write_at = 0;
        s.bad_write_delta = delta;
        bit_writer bw{};
        writer_attach_audio(&bw, s.get());
        s.clear_events();
        const Bytes b = {1, 2, 3, 4};
        put_bytes(&bw, 4, b.data());
        unit_info info{};
        writer_end_unit(&bw, &info);
        EXPECT_EQ(s.calls(),
                  (Calls{"write(4)", "buffer_size", "get_buffer(16)", "mark(0,0xf0002,16)"}));
        EXPECT_EQ(bw.error, 1u);
        EXPECT_EQ(bw.fill, 0);
        // Sticky: the next unit stores nothing and hands over nothing.
        put_bytes(&bw, 4, b.data());
        writer_end_unit(&bw, &info);
        // The first unit left four events, so event 4 opens the second unit end; its count of 0
        // shows that the put before it stored nothing.
        EXPECT_EQ(s.events[4].kind, fake::Event::write);
        EXPECT_EQ(s.events[4].value, 0);
    }
}

TEST_F(Writer, CloseAfterAUnitEndWritesNothingAndASecondCloseCallsNothing) {
    attach_audio();
    put({1});
    unit_info info{};
    writer_end_unit(&w, &info);
    stream.clear_events();
    writer_close(&w);
    EXPECT_TRUE(stream.calls().empty());
    // Closing clears both pointers. The second close finds no stream, makes no host calls and
    // leaves the error flag alone.
    EXPECT_EQ(w.stream, nullptr);
    EXPECT_EQ(w.buffer, nullptr);
    writer_close(&w);
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(w.error, 0u);
}

TEST_F(Writer, CloseHandsOverPendingBytesWhateverWriteReturns) {
    // Neither attach nor the put writes anything, so the write that fails is the one made by
    // close.
    stream.bad_write_at = 0;
    attach_audio();
    put(fake::ramp(10));
    writer_close(&w);
    EXPECT_EQ(stream.calls(), (Calls{"write(10)"}));
    EXPECT_EQ(stream.bytes(), fake::ramp(10));
    EXPECT_EQ(w.error, 0u) << "close does not examine the write";
}

TEST_F(Writer, BitsAndWordsGoOutMostSignificantFirst) {
    attach_audio();
    // 101 and 11111 fill one byte, 10111111 = 0xBF. The word follows as 00 00 01 02, and the
    // single 1 is completed to 0x80. The two puts with a count of 0 and -3 add nothing.
    put_bits(&w, 0x5, 3);
    put_bits(&w, 0x1F, 5);
    put_word32(&w, 0x102);
    put_one_bit(&w, 1);
    align(&w);
    align(&w);  // nothing pending: no byte
    put_bits(&w, 0xABCDEF, 0);
    put_bits(&w, 0xFF, -3);
    writer_close(&w);
    EXPECT_EQ(stream.bytes(), (Bytes{0xBF, 0x00, 0x00, 0x01, 0x02, 0x80}));
}

TEST_F(Writer, AlignCompletesPendingBitsWithZeros) {
    attach_audio();
    put_bits(&w, 0x5, 3);
    EXPECT_EQ(w.bits_free, 5);
    align(&w);
    EXPECT_EQ(w.bits_free, 8);
    put_bits(&w, 0xFFFFFFFF, 32);
    writer_close(&w);
    // 101 is completed to 10100000 = 0xA0, so the 32 bits after it start on a byte boundary.
    EXPECT_EQ(stream.bytes(), (Bytes{0xA0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Writer, AByteIntoAFullBufferFlushesFirst) {
    attach_audio();
    // put_bytes may leave a buffer completely full without handing it over, so the next byte has
    // to flush before it is stored.
    put(fake::ramp(16));  // starts a fresh buffer and fills it exactly
    stream.clear_events();
    put_bits(&w, 0x7E, 8);
    EXPECT_EQ(stream.calls(), (Calls{"write(16)", "buffer_size", "get_buffer(16)"}));
    EXPECT_EQ(w.fill, 1);
}

TEST_F(Writer, BitsThatFillABufferHandItOverAtOnce) {
    attach_audio();
    // put_bits behaves differently from put_bytes: the 16th byte hands the buffer over at once
    // instead of leaving it full for the next put.
    for (int i = 0; i < 16; ++i) put_bits(&w, static_cast<uint32_t>(i), 8);
    EXPECT_EQ(stream.calls(), (Calls{"write(16)", "buffer_size", "get_buffer(16)"}));
    EXPECT_EQ(stream.bytes(), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(Writer, ADetachedWriterRefusesOutput) {
    // Reset detaches the writer and clears the error flag. It is repeated before each operation
    // below, so that each has to raise the error itself.
    writer_reset(&w);
    EXPECT_EQ(w.error, 0u);
    put({1, 2});
    expect_failed();

    writer_reset(&w);
    put_word32(&w, 7);
    expect_failed();

    writer_reset(&w);
    put_bits(&w, 0xFF, 8);
    expect_failed();

    writer_reset(&w);
    // A single bit just waits in the partial byte and needs no buffer. The error appears when the
    // unit end completes the byte.
    put_bits(&w, 1, 1);
    unit_info info{};
    writer_end_unit(&w, &info);  // align only: its byte has nowhere to go
    expect_failed();
    EXPECT_EQ(w.bits_free, 8);

    writer_reset(&w);
    writer_close(&w);
    expect_failed();
    EXPECT_TRUE(stream.events.empty());
}

TEST_F(Writer, PlainAttachedUnitEndOnlyAligns) {
    // With writer_attach instead of writer_attach_audio a unit end makes no write and no mark. The
    // pending bit becomes a third byte, which stays in the buffer.
    writer_attach(&w, stream.get());
    stream.clear_events();
    put({1, 2});
    put_bits(&w, 1, 1);
    unit_info info{};
    writer_end_unit(&w, &info);
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(w.fill, 3);
}

TEST_F(Writer, PutCodeMarksBeforeTheCodeInEachConfiguration) {
    int record = 0;
    writer_attach(&w, stream.get());
    stream.clear_events();
    put_bits(&w, 1, 1);
    // The pending bit is completed to a byte before the mark, so the position is 1. In this
    // configuration the mark names the code itself.
    writer_put_code(&w, 0x1B3, &record);
    EXPECT_EQ(stream.calls(), (Calls{"mark(1,0x1b3,0)"}));
    EXPECT_EQ(stream.events[0].info, &record);

    attach_audio();
    put({5, 5});
    writer_put_code(&w, 0x1B3, &record);
    // An audio writer marks the same code with a fixed value and size instead, at position 2
    // behind the two bytes already stored. The code follows the mark as 00 00 01 B3.
    EXPECT_EQ(stream.calls(), (Calls{"mark(2,0xfff00000,48)"}));
    writer_close(&w);
    EXPECT_EQ(stream.bytes(), (Bytes{5, 5, 0, 0, 1, 0xB3}));

    writer_reset(&w);
    stream.clear_events();
    writer_put_code(&w, 0x1B3, &record);
    EXPECT_TRUE(stream.calls().empty());
    expect_failed();
}

// Units larger than the host's buffers are refused, never split or overrun.
TEST_F(Writer, APutLargerThanAnyBufferFailsAndStoresNothing) {
    stream.size = 8;
    attach_audio();
    put({1, 2, 3});
    put(fake::ramp(9));
    // 3 + 9 does not fit, so the pending bytes go out first. The new buffer of 8 is still too
    // small for 9, and only then does the put fail. The three bytes written earlier are not lost.
    EXPECT_EQ(stream.calls(), (Calls{"write(3)", "buffer_size", "get_buffer(8)"}));
    expect_failed();

    fake::Stream tiny{3};
    bit_writer t{};
    writer_attach_audio(&t, tiny.get());
    // Four bytes cannot fit a buffer of three. The word is refused whole, with no part of it
    // stored.
    put_word32(&t, 0x01020304);
    EXPECT_EQ(t.error, 1u);
    EXPECT_EQ(t.fill, 0);
    EXPECT_FALSE(tiny.misuse);
}

TEST_F(Writer, ZeroSizedBuffersTakeNoBytes) {
    stream.size = 0;
    attach_audio();
    put({});
    EXPECT_EQ(w.error, 0u);
    put({1});
    expect_failed();
    // Attaching again clears the error from the put above, so the bit path is tested from a clean
    // state.
    attach_audio();
    put_bits(&w, 0xFF, 8);
    expect_failed();
}

// A packer writes straight into the host's buffer between reserve and
// commit; the room test is put_bytes's.
TEST_F(Writer, ReservedPutsUseTheSameRoomTest) {
    attach_audio();
    const Bytes data = {1, 2, 3, 4, 5, 6};
    auto put_swapped = [&](uint32_t n, const uint8_t *bytes) {
        // Reserve makes room and may hand over the old buffer; the bytes count as stored only from
        // the commit on. The copy swaps pairs, so n must be even.
        uint8_t *out = writer_reserve(&w, n);
        ASSERT_NE(out, nullptr);
        brevak::copy_swapped16(out, bytes, n);
        writer_commit(&w, n);
    };
    put_swapped(6, data.data());
    put_swapped(10, fake::ramp(10).data());  // 6 + 10 reaches the end: flush first
    EXPECT_EQ(stream.calls(), (Calls{"write(6)", "buffer_size", "get_buffer(16)"}));
    // The ten bytes of the second put are still pending in the new buffer and appear only after
    // the close.
    EXPECT_EQ(stream.bytes(), (Bytes{2, 1, 4, 3, 6, 5}));
    writer_close(&w);
    EXPECT_EQ(stream.events.back().bytes, fake::swapped(fake::ramp(10)));
}

// Outside the calling order: never attached, attached to null, or closed.
TEST_F(Writer, MisusedWritersNeitherCrashNorCallTheHost) {
    bit_writer zeroed{};
    unit_info info{};
    const Bytes b = {1, 2};
    put_bytes(&zeroed, 2, b.data());
    writer_end_unit(&zeroed, &info);
    writer_close(&zeroed);
    EXPECT_EQ(zeroed.error, 1u);

    bit_writer unbound{};
    writer_attach_audio(&unbound, nullptr);
    // Attaching to a null stream sets the error at once, while the zeroed writer above fails no
    // earlier than its first use.
    EXPECT_EQ(unbound.error, 1u);
    put_bytes(&unbound, 2, b.data());
    writer_end_unit(&unbound, &info);
    writer_close(&unbound);

    attach_audio();
    writer_close(&w);
    stream.clear_events();
    // The close detached the writer, so these calls set the error without reaching the old stream.
    put_bytes(&w, 2, b.data());
    put_bits(&w, 0xFF, 8);
    writer_end_unit(&w, &info);
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(w.error, 1u);
}

TEST_F(Writer, ReattachForgetsTheOldStreamWithoutHandingOver) {
    attach_audio();
    put({1, 2, 3});
    fake::Stream other{32};
    writer_attach_audio(&w, other.get());
    // The three pending bytes are dropped. A caller that wants them delivered has to close the
    // writer before attaching it again.
    EXPECT_TRUE(stream.calls().empty());
    EXPECT_EQ(w.fill, 0);
    EXPECT_EQ(w.capacity, 32u);
}

}  // namespace
