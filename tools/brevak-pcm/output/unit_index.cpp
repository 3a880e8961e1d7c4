// SPDX-License-Identifier: MIT
#include "output/unit_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "base/io.h"
#include "base/text.h"
#include "output/decimal.h"
#include "console/messages.h"

namespace brevak_tool {
namespace {

using namespace digits;

constexpr size_t index_buffer_bytes = size_t{256} << 10;
// The longest row: five 20-digit numbers, a time with six decimals, commas,
// and the 8 bytes a field may write past its end.
constexpr size_t longest_row = 160;
constexpr char columns[] = "unit,offset,bytes,mark_size,mark_time,start_seconds\n";

__extension__ typedef unsigned __int128 uint128;

constexpr uint64_t micros_per_second = 1000000;

}  // namespace

// ------------------------------------------------------------- index_writer

index_writer::index_writer() : buffer_(new char[index_buffer_bytes]) {
    for (uint64_t i = 0; i < block_count; ++i) {
        blocks_.push_back(std::make_unique<block>());
        free_.push_back(blocks_.back().get());
    }
    current_ = free_.back();
    free_.pop_back();
}

index_writer::~index_writer() { stop_worker(false); }

bool index_writer::open(const std::string &name, bool sync, std::string &error, int slot, bool force) {
    if (!file_.open(name, sync, error, slot, force)) return false;
    std::memcpy(buffer_.get(), columns, sizeof columns - 1);
    fill_ = sizeof columns - 1;
    // The worker takes no signals: the handler runs on the main thread,
    // where the sink holds signals off while temporary names change.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    threaded_ = true;
    try {
        worker_ = std::thread(&index_writer::work, this);
    } catch (const std::system_error &) {
        threaded_ = false;  // hand_over() formats each block itself
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void index_writer::configure(uint32_t frame_bits, uint32_t rate, bool first_is_header) {
    frame_bits_ = frame_bits;
    rate_ = rate;
    first_is_header_ = first_is_header;
    clock_set_ = false;
    step_bits_ = 0;
    step_ = {};
    if (frame_bits != 0 && rate != 0) one_sample_ = clock_of(frame_bits);
}

[[gnu::noinline]] index_writer::clock_point index_writer::clock_of(uint64_t bits) const {
    clock_point c;
    c.samples = bits / frame_bits_;
    c.sample_rest = bits % frame_bits_;
    const uint128 scaled = uint128{c.samples} * micros_per_second;
    c.micros = static_cast<uint64_t>(scaled / rate_);
    c.micro_rest = static_cast<uint64_t>(scaled % rate_);
    return c;
}

[[gnu::noinline]] void index_writer::restart_clock(uint64_t data) {
    data_ = data;
    // Far beyond any stream (and where data * 8 could wrap) the start time
    // is left to put_fixed6 alone.
    clock_set_ = data < uint64_t{1} << 60 && frame_bits_ != 0 && rate_ != 0;
    if (clock_set_) clock_ = clock_of(data * 8);
}

// The start time of `data` bytes of samples, as printf("%.6f") prints
// (double)(data * 8 / frame_bits_) / rate_.
//
// With q = samples / rate exactly, micros + micro_rest / rate_ = q * 10^6.
// The double d is q * (1 + e) with |e| <= 2^-53 (samples < 2^53 converts
// exactly, and the division is correctly rounded), so d * 10^6 lies within
// samples * 10^6 / rate_ * 2^-53 of q * 10^6. printf rounds d * 10^6 to the
// nearest integer; that is the integer nearest q * 10^6 whenever the error
// is less than the distance to the midpoint, |2 * micro_rest - rate_| /
// (2 * rate_). That holds when samples * 10^6 < 2^52 (26 hours at 48 kHz)
// and q * 10^6 is not a midpoint itself; other starts go through the double.
[[gnu::always_inline]] inline char *index_writer::put_start(char *p, uint64_t data) {
    if (!clock_set_ || data < data_ || data - data_ > UINT32_MAX) {
        restart_clock(data);
    } else if (data != data_) {
        const uint64_t bits = (data - data_) * 8;
        data_ = data;
        if (bits != step_bits_) {
            step_bits_ = bits;
            step_ = clock_of(bits);
        }
        clock_.add(step_);
        if (clock_.sample_rest >= frame_bits_) {
            clock_.sample_rest -= frame_bits_;
            clock_.add(one_sample_);
        }
        // micro_rest < 3 * rate_ here.
        while (clock_.micro_rest >= rate_) {
            clock_.micro_rest -= rate_;
            ++clock_.micros;
        }
    }
    constexpr uint64_t exact_samples = ((uint64_t{1} << 52) - 1) / micros_per_second;
    if (clock_set_ && clock_.samples <= exact_samples && 2 * clock_.micro_rest != rate_) {
        start_.set(clock_.micros + (2 * clock_.micro_rest > rate_ ? 1 : 0));
        const int n = start_.length();
        if (n <= 14) {
            // Digits 6 and up are the seconds, 0 to 5 the fraction.
            const uint64_t seconds = start_.low() >> 48 | start_.high() << 16;
            p = put_digits(p, seconds, std::max(1, n - 6));
            *p++ = '.';
            return put_digits(p, start_.low(), 6);
        }
    }
    return put_fixed6(p, buffer_.get() + index_buffer_bytes,
                      static_cast<double>(data * 8 / frame_bits_) / rate_);
}

// Without a worker the block is written at once, but its failure is taken
// at the same point as with one.
void index_writer::hand_over() {
#if defined(__x86_64__)
    _mm_sfence();  // the rows' streaming stores before the block changes hands
#endif
    if (!worker_.joinable()) {
        format_block(*current_);
        current_->count = 0;
        note_block();
        ++handed_;
        if (failed_block_ < blocks_written()) take_failure(failed_errno_);
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    full_.push_back(current_);
    work_ready_.notify_one();
    ++handed_;
    const uint64_t written = blocks_written();
    // The blocks are written in order, so a free one means the same.
    block_free_.wait(hold, [&] { return formatted_ >= written && !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    const bool failed = failed_block_ < written;
    const int error = failed_errno_;
    hold.unlock();
    current_->count = 0;
    if (failed) take_failure(error);
}

// Of the blocks handed over, those the worker has written by now whatever
// its pace: all but the last block_count - 1.
uint64_t index_writer::blocks_written() const {
    return handed_ > block_count - 1 ? handed_ - (block_count - 1) : 0;
}

// A block is written (under lock_ with a worker): the first failure is
// kept with the block it happened in.
void index_writer::note_block() {
    if (errno_ != 0 && failed_block_ == no_block) {
        failed_block_ = formatted_;
        failed_errno_ = errno_;
    }
    ++formatted_;
}

// Told on the caller's thread, at a point fixed by the rows alone: before
// the module's messages about it, and in the run's report.
void index_writer::take_failure(int error) {
    failed_ = true;
    if (told_) return;
    told_ = true;
    // A closed pipe has raised SIGPIPE (see flush()): the handler's message
    // is the only one.
    if (error == EPIPE && threaded_) return;
    tool_message(file_.display() + ": write error: " + std::strerror(error));
}

void index_writer::work() {
    for (;;) {
        block *b = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            work_ready_.wait(hold, [this] { return done_ || !full_.empty(); });
            // Done: after a discard nothing more is written.
            if (full_.empty()) {
                if (discarded_) return;
                break;
            }
            b = full_.front();
            full_.pop_front();
        }
        format_block(*b);
        std::lock_guard<std::mutex> hold(lock_);
        note_block();
        free_.push_back(b);
        block_free_.notify_one();
    }
    flush();
}

// `drain`: format and write what is queued first; else drop it.
void index_writer::stop_worker(bool drain) {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
#if defined(__x86_64__)
        _mm_sfence();
#endif
        if (drain && current_->count != 0) {
            full_.push_back(current_);
            current_ = nullptr;
        }
        if (!drain) {
            for (block *b : full_) free_.push_back(b);
            full_.clear();
            discarded_ = true;
            failed_ = true;  // add() takes no more rows
        }
        done_ = true;
    }
    work_ready_.notify_one();
    worker_.join();
}

void index_writer::format_block(const block &b) {
    const size_t n = b.count;
    for (size_t i = 0; i < n && errno_ == 0; ++i) format_row(b.rows[i]);
}

void index_writer::format_row(const row &r) {
    if (row_ == 0 && first_is_header_) header_bytes_ = r.bytes;
    // Start times follow the sample position of the unit's first byte.
    const uint64_t data = r.offset > header_bytes_ ? r.offset - header_bytes_ : 0;

    // Each field is written whole words at a time: up to 8 bytes past its
    // end, which the next field or row writes over.
    char *p = buffer_.get() + fill_;
    unit_.set(row_);
    p = unit_.put(p);
    *p++ = ',';
    offset_.set(r.offset);
    p = offset_.put(p);
    *p++ = ',';
    bytes_.set(r.bytes);
    p = bytes_.put(p);
    *p++ = ',';
    mark_size_.set(r.mark_size);
    p = mark_size_.put(p);
    *p++ = ',';
    if (r.mark_time >= 0) {
        mark_time_.set(static_cast<uint64_t>(r.mark_time));
        p = mark_time_.put(p);
    } else {
        p = std::to_chars(p, p + 20, r.mark_time).ptr;
    }
    *p++ = ',';
    p = put_start(p, data);
    *p++ = '\n';
    fill_ = static_cast<size_t>(p - buffer_.get());
    ++row_;
    if (index_buffer_bytes - fill_ < longest_row) flush();
}

void index_writer::flush() {
    if (errno_ != 0 || fill_ == 0) return;
    const int e = write_all(file_.fd(), reinterpret_cast<const uint8_t *>(buffer_.get()), fill_);
    fill_ = 0;
    if (e == 0) return;
    errno_ = e;
    // A closed pipe ends the run as SIGPIPE on the main thread would (this
    // thread holds signals off). Other failures are told by take_failure().
    if (e == EPIPE && threaded_) kill(getpid(), SIGPIPE);
}

bool index_writer::finish(std::string &error) { return finish_rows(error) && file_.commit(error); }

bool index_writer::finish_rows(std::string &error) {
    if (worker_.joinable()) {
        stop_worker(true);
    } else {
        format_block(*current_);
        current_->count = 0;
        flush();
    }
    if (errno_ != 0) {
        take_failure(errno_);
        error = file_.display() + " was not written";
        file_.discard();
        return false;
    }
    return true;
}

void index_writer::discard() {
    stop_worker(false);
    file_.discard();
}

}  // namespace brevak_tool
