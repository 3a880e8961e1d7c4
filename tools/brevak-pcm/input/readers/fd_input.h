/* SPDX-License-Identifier: MIT */
// An input descriptor read with plain read(2), from files and pipes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brevak_tool {

// An input descriptor read from its current position. Until `forget` is
// called, the bytes read are kept so that a reader that cannot take the
// input can hand it on whole, even from a pipe.
class fd_input {
public:
    fd_input(int fd, bool owns);
    ~fd_input();
    fd_input(const fd_input &) = delete;
    fd_input &operator=(const fd_input &) = delete;

    int fd() const { return fd_; }
    bool seekable() const { return size_.has_value(); }
    // Bytes from the starting position to the end, for regular files.
    std::optional<uint64_t> size() const { return size_; }
    uint64_t start() const { return start_; }
    uint64_t position() const { return pos_; }

    // Reads up to `n` bytes, fewer only at the end; -1 with errno set.
    long read(void *buf, size_t n);
    // Reads what has come, up to `n` bytes: a whole number of `unit`-byte
    // pieces, at least one, unless the input ends first (`end` is then
    // set). A pipe hands over a block as soon as it has one.
    long read_some(void *buf, size_t n, size_t unit, bool &end);
    // Skips `n` bytes; false at the end or on an error (errno set, or 0).
    bool skip(uint64_t n);
    // The bytes read so far, while they are kept. A long run skipped from a
    // pipe (a large chunk ahead of the format) is not kept: it is a hole,
    // handed on as zeros (it is a chunk the header's reader skips too).
    const std::vector<uint8_t> &prefix() const { return prefix_; }
    struct hole {
        size_t at;        // in prefix(): the hole comes before this byte
        uint64_t bytes;
    };
    const std::vector<hole> &holes() const { return holes_; }
    // The kept bytes with their holes, from `offset`, as a file would hold
    // them; the count copied (less at the end).
    size_t copy_kept(uint64_t offset, uint8_t *out, size_t n) const;
    uint64_t kept_bytes() const;
    void forget();
    // Back to the starting position (seekable input only).
    bool rewind();

private:
    int fd_;
    bool owns_;
    std::optional<uint64_t> size_;
    uint64_t start_ = 0;
    uint64_t pos_ = 0;
    bool keep_ = true;
    std::vector<uint8_t> prefix_;
    std::vector<hole> holes_;
};

}  // namespace brevak_tool
