/* SPDX-License-Identifier: MIT */
// Where the module's units go: the output file (a temporary file renamed
// into place, or a descriptor written in place), a buffered out_stream over
// it, and the signal handling that keeps an interrupted run from leaving a
// partial file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "brevak_pcm.h"

namespace brevak_tool {

class index_writer;

// Every signal that ends the process by default (HUP, INT, QUIT, TERM,
// PIPE, ALRM, USR1, USR2) removes the registered temporary files, says
// what became of the main output and exits with 128 + the signal's number.
// SIGXFSZ is ignored so that an oversized write fails with EFBIG instead.
void install_signal_handlers();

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

// The descriptor of this process that `name` stands for ("/dev/stdin": 0,
// "/proc/self/fd/3": 3, ...), or -1.
int named_descriptor(const std::string &name);

// An output's name in messages.
inline std::string output_name(const std::string &name) { return name == "-" ? "standard output" : name; }

// Writes all `n` bytes, retrying short writes and interrupted calls.
// Returns 0, or the errno of the call that failed.
int write_all(int fd, const uint8_t *data, size_t n);

// An output. A regular file (or a name that does not exist yet) is written
// to an unnamed temporary file (O_TMPFILE, or a short hidden name where the
// file system has none) beside the file a symlink leads to, and put in
// place by rename on commit, keeping the replaced file's mode and, where
// allowed, its owner. Devices, pipes, standard output and descriptor names
// are written in place.
class output_file {
public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file() { discard(); }

    // `slot` 0 is the main output, named in the interrupt message; slot 1
    // a side output (the unit index). `sync`: make the result durable
    // (fsync of the file, then of its directory).
    bool open(const std::string &name, bool sync, std::string &error, int slot = 0);
    int fd() const { return fd_; }
    // The name for messages ("standard output" for "-").
    const std::string &display() const { return display_; }
    // True when bytes already written can be rewritten (a regular file not
    // opened for appending).
    bool can_patch() const { return can_patch_; }
    // Writes at `offset` from where this output began; false with errno.
    bool patch(uint64_t offset, const uint8_t *bytes, size_t n);
    // Makes the output durable and puts it in place.
    bool commit(std::string &error);
    // Drops a temporary file; safe to call more than once.
    void discard();

private:
    bool open_temporary(const std::string &target, std::string &error);
    bool link_into_place(std::string &error);

    std::string display_;
    std::string target_;  // where the finished file goes (after symlinks)
    std::string dir_;     // its directory
    std::string temp_;    // the named temporary file, if any
    int fd_ = -1;
    bool owns_fd_ = false;
    bool unnamed_ = false;  // O_TMPFILE: linked in by commit
    bool sync_ = true;
    bool can_patch_ = false;
    int slot_ = 0;
    uint64_t origin_ = 0;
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
    int errno_ = 0;
};

// The buffer of a unit_sink: a write(2) carries hundreds of units. 1 MiB,
// because 4 MiB made one run in three about twice as slow here (all of it
// time in the kernel), which 1 MiB never did.
constexpr size_t sink_buffer_bytes = size_t{1} << 20;

// RIFF and data chunk size fields of a 44-byte WAV header for `data_bytes`
// of samples: 0xFFFFFFFF ("read to the end") when they do not fit.
struct wav_sizes {
    uint32_t riff;
    uint32_t data;
};
wav_sizes wav_sizes_for(uint64_t data_bytes);

}  // namespace brevak_tool
