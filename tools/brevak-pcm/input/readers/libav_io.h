/* SPDX-License-Identifier: MIT */
// libavformat's I/O over the tool's input: a file read in place (and
// seekable), a pipe read forward, first the bytes the readers before this
// one kept, then the rest as it comes.
#pragma once

#include <cstdint>
#include <string>

#include "input/readers/fd_input.h"

struct AVIOContext;

namespace brevak_tool {

class libav_io {
public:
    explicit libav_io(fd_input &in) : in_(in) {}
    ~libav_io();
    libav_io(const libav_io &) = delete;
    libav_io &operator=(const libav_io &) = delete;

    // The context, or null with `error`.
    AVIOContext *open(std::string &error);
    // Input bytes consumed so far, for the progress line.
    uint64_t consumed() const { return at_; }
    // The read error that ended the input, empty for none.
    const std::string &failure() const { return failure_; }

private:
    static int read_packet(void *opaque, uint8_t *buf, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    int read(uint8_t *buf, int size);

    fd_input &in_;
    AVIOContext *ctx_ = nullptr;
    uint64_t at_ = 0;        // position in the input, from its start
    uint64_t kept_ = 0;      // a pipe's kept bytes, handed out before any new one
    std::string failure_;
};

}  // namespace brevak_tool
