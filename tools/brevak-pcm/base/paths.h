/* SPDX-License-Identifier: MIT */
// What a file name stands for: the identity of the file behind it, the
// descriptor names written in place, the standard descriptors closed at
// start, and the names messages use.
#pragma once

#include <sys/types.h>

#include <string>

namespace brevak_tool {

// Device and inode of what `name` names after links are resolved ("-": the
// standard descriptor `std_fd`). A name that does not exist yet is known by
// its directory and its last component, so that two spellings of one new
// file meet.
struct file_identity {
    enum kind_t { none, regular, device, stream, pending };
    kind_t kind = none;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string leaf;  // pending: the name inside directory dev/ino
    // Only regular files are compared: a device may be both read and written.
    bool same_as(const file_identity &o) const {
        return kind == regular && o.kind == regular && dev == o.dev && ino == o.ino;
    }
    // Two outputs that would end up in one place: one file (existing or yet
    // to be made), or one pipe or socket. A character device (/dev/null)
    // may take both.
    bool same_destination(const file_identity &o) const {
        return kind != none && kind != device && kind == o.kind && dev == o.dev && ino == o.ino &&
               leaf == o.leaf;
    }
};
file_identity identify(const std::string &name, int std_fd);

// The file a symlinked `name` leads to (`name` itself when it is no link),
// followed as the output is written; false with `error` for a loop.
bool follow_links(const std::string &name, std::string &target, std::string &error);

// Records that standard descriptor `fd` (0 to 2) was closed when the tool
// started (and now stands on /dev/null): an output through it, by "-" or a
// descriptor name, is refused instead of vanishing there.
void mark_closed_descriptor(int fd);
// True for a descriptor recorded so.
bool closed_at_start(int fd);

// Names of open descriptors (/dev/stdout, /dev/fd/N, /proc/PID/fd/N, ...):
// written in place, never resolved to the file behind them.
bool is_descriptor_name(const std::string &name);

// Standard output, a descriptor name, or an existing file that is no
// regular one (a device, a pipe, a socket): what is written in place and
// stays DVD LPCM without --format.
bool names_a_stream(const std::string &name);

// The descriptor of this process that `name` stands for ("/dev/stdin": 0,
// "/proc/self/fd/3": 3, ...), or -1.
int named_descriptor(const std::string &name);

// An input's and an output's name in messages.
inline std::string input_name(const std::string &name) { return name == "-" ? "standard input" : name; }
inline std::string output_name(const std::string &name) { return name == "-" ? "standard output" : name; }

}  // namespace brevak_tool
