/* SPDX-License-Identifier: MIT */
// The --units CSV: one row per unit, formatted into a buffer of its own and
// written in blocks as the units arrive, so nothing is kept per unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sink.h"

namespace brevak_tool {

class index_writer {
public:
    index_writer();
    ~index_writer();
    index_writer(const index_writer &) = delete;
    index_writer &operator=(const index_writer &) = delete;

    // Opens the file and writes the column names.
    bool open(const std::string &name, bool sync, std::string &error);
    // `frame_bits` per sample frame in the output (DVD packs 20-bit
    // samples in 2.5 bytes) at `rate`; the first row is the stream's
    // header when `first_is_header` (start times count from its end).
    void configure(uint32_t frame_bits, uint32_t rate, bool first_is_header);
    // One row; after a failed write, rows are dropped and failed() is true.
    void add(uint64_t offset, uint64_t bytes, uint32_t mark_size, int64_t mark_time);
    bool failed() const { return errno_ != 0; }
    // Writes the rest and puts the file in place.
    bool finish(std::string &error);
    void discard() { file_.discard(); }

private:
    void flush();

    output_file file_;
    std::unique_ptr<char[]> buffer_;
    size_t fill_ = 0;
    uint64_t row_ = 0;
    uint64_t header_bytes_ = 0;
    uint32_t frame_bits_ = 32;
    uint32_t rate_ = 48000;
    bool first_is_header_ = true;
    int errno_ = 0;
};

}  // namespace brevak_tool
