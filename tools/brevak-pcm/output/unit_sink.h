/* SPDX-License-Identifier: MIT */
// Where the module's units go: a buffered out_stream over the output's
// descriptor, with one row of the unit index per unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "brevak_pcm.h"

namespace brevak_tool {

class index_writer;

// Takes each unit whole, in place of the descriptor (a container's muxer).
class unit_consumer {
public:
    virtual ~unit_consumer() = default;
    // False when the unit cannot be taken (the output failed).
    virtual bool take(const uint8_t *unit, size_t n) = 0;
};

// The module's out_stream: it lends slices of one large buffer, `write`
// only advances the position, and the buffer goes to the descriptor in one
// write(2) when less than one unit is left, and at the end.
class unit_sink {
public:
    // `display` names the output in the message of a failed write; `index`
    // (may be null) gets one row per unit.
    unit_sink(int fd, std::string display, index_writer *index, bool skip_first_unit);
    ~unit_sink();
    unit_sink(const unit_sink &) = delete;
    unit_sink &operator=(const unit_sink &) = delete;

    out_stream *stream() { return &base_; }
    // Writes what is buffered (`all`: to the last byte, else whole pages
    // of the output); false once any write has failed.
    bool flush(bool all = true);
    uint64_t bytes() const { return flushed_ + fill_; }
    uint64_t units() const { return units_; }
    bool header_left_out() const { return skip_first_unit_ && !first_unit_; }
    // Puts `prefix` before each unit after a left-out first one (an HDMV
    // stream's frame headers); the index counts it in the unit.
    void prefix_units(const std::array<uint8_t, 4> &prefix) {
        prefix_ = prefix;
        prefixed_ = true;
    }
    // Hands each unit after a left-out first one to `consumer` as it ends;
    // nothing goes to the descriptor then.
    void send_units_to(unit_consumer *consumer) { consumer_ = consumer; }

private:
    static uint8_t *get_buffer(out_stream *s, uint32_t size);
    static int32_t write(out_stream *s, int32_t count);
    static uint32_t buffer_size(out_stream *s);
    static void mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t info_size);
    static unit_sink &self(out_stream *s);

    out_stream base_{};  // first member: the module sees only this part
    int fd_;
    std::string display_;
    index_writer *index_;
    uint8_t *buffer_;
    size_t fill_ = 0;
    uint64_t flushed_ = 0;
    uint64_t unit_start_ = 0;
    uint64_t units_ = 0;
    bool skip_first_unit_;
    bool first_unit_ = true;
    bool first_written_ = false;  // the first unit's bytes came (its mark follows the next get_buffer)
    bool prefixed_ = false;
    bool prefix_pending_ = false;  // get_buffer put the prefix down; write takes it
    std::array<uint8_t, 4> prefix_{};
    unit_consumer *consumer_ = nullptr;
    int errno_ = 0;
};

// The buffer of a unit_sink: a write(2) carries hundreds of units. 1 MiB,
// because 4 MiB made one run in three about twice as slow here (all of it
// time in the kernel), which 1 MiB never did.
constexpr size_t sink_buffer_bytes = size_t{1} << 20;

}  // namespace brevak_tool
