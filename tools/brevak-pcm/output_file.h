/* SPDX-License-Identifier: MIT */
// The output as a file: a temporary file beside the target, made durable
// and renamed into place on commit, or a descriptor written in place; and
// the bytes of a header patched at the end where the file allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevak_tool {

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

    // `slot`: its cleanup slot (signals.h); an even one is a main output,
    // named in the interrupt message, an odd one a side output (the unit
    // index, the report). `sync`: make the result durable
    // (fsync of the file, then of its directory).
    bool open(const std::string &name, bool sync, std::string &error, int slot = 0);
    int fd() const { return fd_; }
    // The name for messages ("standard output" for "-").
    const std::string &display() const { return display_; }
    // True when bytes already written can be rewritten (a regular file not
    // opened for appending).
    bool can_patch() const { return can_patch_; }
    // Written where it is (a pipe, a device, a descriptor): what was
    // written cannot be taken back.
    bool in_place() const { return fd_ >= 0 && !unnamed_ && temp_.empty(); }
    // Writes at `offset` from where this output began; false with errno.
    bool patch(uint64_t offset, const uint8_t *bytes, size_t n);
    // Makes the output durable and puts it in place.
    bool commit(std::string &error);
    // Drops a temporary file; safe to call more than once.
    void discard();

private:
    bool open_descriptor(const std::string &name, const std::string &target, std::string &error);
    void write_in_place(int flags);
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

}  // namespace brevak_tool
