/* SPDX-License-Identifier: MIT */
// The --units CSV: one row per unit, formatted into a buffer of its own and
// written in blocks as the units arrive, so nothing is kept per unit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "output/decimal.h"
#include "output/output_file.h"

namespace brevak_tool {

// Rows are formatted and written by a thread of the writer's own, a block
// of units at a time, so that neither the formatting nor the index's
// write(2) calls hold up the output.
//
// A failed write is taken at a fixed point, not when the thread happens to
// get to it: as block n is handed over, blocks up to n - 3 are written
// (the thread is never further behind), and a failure in one of them makes
// failed() true then; later ones are found by finish_rows(). What a run
// prints about a failed index then depends on its input alone, never on
// the load of the machine.
class index_writer {
public:
    index_writer();
    ~index_writer();
    index_writer(const index_writer &) = delete;
    index_writer &operator=(const index_writer &) = delete;

    // Opens the file (its temporary name in cleanup slot `slot`) and
    // writes the column names.
    bool open(const std::string &name, bool sync, std::string &error, int slot = 1, bool force = false);
    // `frame_bits` per sample frame in the output (DVD packs 20-bit
    // samples in 2.5 bytes) at `rate`; the first row is the stream's
    // header when `first_is_header` (start times count from its end).
    // Called before the first row.
    void configure(uint32_t frame_bits, uint32_t rate, bool first_is_header);
    // One row. Once failed(), rows are dropped.
    void add(uint64_t offset, uint64_t bytes, uint32_t mark_size, int64_t mark_time) {
        if (failed()) return;
        row *r = &current_->rows[current_->count++];
#if defined(__x86_64__)
        // Past the cache: the lines were last read on the worker's core,
        // and taking each back costs more than the row.
        _mm_stream_si64(reinterpret_cast<long long *>(&r->offset), static_cast<long long>(offset));
        _mm_stream_si64(reinterpret_cast<long long *>(&r->bytes), static_cast<long long>(bytes));
        _mm_stream_si64(reinterpret_cast<long long *>(&r->mark_time), mark_time);
        _mm_stream_si64(reinterpret_cast<long long *>(&r->mark_size), mark_size);
#else
        *r = {offset, bytes, mark_time, mark_size};
#endif
        if (current_->count == rows_per_block) hand_over();
    }
    // A write of the index has failed and its message is out, from the
    // fixed point above (up to four blocks of rows after the failure); or
    // the index is discarded.
    bool failed() const { return failed_; }
    // Writes the rest and puts the file in place.
    bool finish(std::string &error);
    // Writes the rest only; the file (file()) is then put in place by its
    // commit steps, together with the output's. A failure not yet told,
    // however late, is told here: false, the file discarded.
    bool finish_rows(std::string &error);
    output_file &file() { return file_; }
    void discard();

private:
    struct row {
        uint64_t offset;
        uint64_t bytes;
        int64_t mark_time;
        uint64_t mark_size;
    };
    static constexpr size_t rows_per_block = 8192;
    // One being filled, one being formatted, two in between.
    static constexpr uint64_t block_count = 4;
    static constexpr uint64_t no_block = UINT64_MAX;
    // Blocks apart by a cache line: add() counts in one while the worker
    // reads another.
    struct alignas(128) block {
        std::unique_ptr<row[]> rows{new row[rows_per_block]};
        size_t count = 0;
    };

    void hand_over();
    uint64_t blocks_written() const;
    void note_block();
    void take_failure(int error);
    void stop_worker(bool drain);
    void work();
    void format_block(const block &b);
    void format_row(const row &r);
    void flush();
    char *put_start(char *p, uint64_t data);
    void restart_clock(uint64_t data);

    output_file file_;

    // Shared with the worker under `lock_`; the worker owns a block from
    // taking it off `full_` until it puts it back on `free_`.
    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable block_free_;
    std::vector<std::unique_ptr<block>> blocks_;
    std::deque<block *> full_;
    std::vector<block *> free_;
    bool done_ = false;
    bool discarded_ = false;  // done_ without the last write
    uint64_t formatted_ = 0;  // blocks, in the order handed over
    uint64_t failed_block_ = no_block;
    int failed_errno_ = 0;
    std::thread worker_;
    // What add() touches for every row, and the worker's state below, each
    // on cache lines of their own: sharing one costs more than the row.
    alignas(128) block *current_ = nullptr;  // being filled by add()
    bool failed_ = false;
    bool told_ = false;     // the failure's message is out
    uint64_t handed_ = 0;   // blocks handed over

    // The worker's (or, without a worker, the caller's) part.
    alignas(128) std::unique_ptr<char[]> buffer_;
    size_t fill_ = 0;
    uint64_t row_ = 0;
    uint64_t header_bytes_ = 0;
    uint32_t frame_bits_ = 32;
    uint32_t rate_ = 48000;
    bool first_is_header_ = true;
    int errno_ = 0;
    bool threaded_ = false;  // formatting on worker_

    decimal_field unit_, offset_, bytes_, mark_size_, mark_time_, start_;
    // A number of bits of samples, kept as exact fractions:
    // bits = samples * frame_bits_ + sample_rest, and
    // samples * 10^6 = micros * rate_ + micro_rest.
    struct clock_point {
        uint64_t samples = 0;
        uint64_t sample_rest = 0;
        uint64_t micros = 0;
        uint64_t micro_rest = 0;
        void add(const clock_point &o) {
            samples += o.samples;
            sample_rest += o.sample_rest;
            micros += o.micros;
            micro_rest += o.micro_rest;
        }
    };
    clock_point clock_of(uint64_t bits) const;
    // The start time of `data_` bytes of samples.
    uint64_t data_ = 0;
    clock_point clock_;
    bool clock_set_ = false;
    // The last step of `data_`, in bits, and what it adds to clock_.
    uint64_t step_bits_ = 0;
    clock_point step_;
    // What one more sample frame adds.
    clock_point one_sample_;
};

}  // namespace brevak_tool
