/* SPDX-License-Identifier: MIT */
// The output as a file: a temporary file beside the target, made durable
// and renamed into place on commit, or a descriptor written in place; and
// the bytes of a header patched at the end where the file allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevak_tool {

// An exclusive lock on folders (flock on an open descriptor of each, in a
// fixed order; released when it ends, nothing left behind): runs that put
// an output and its index in place hold it, so that each pair on disk is
// one run's.
class folder_lock {
public:
    explicit folder_lock(std::vector<std::string> folders);
    ~folder_lock();
    folder_lock(const folder_lock &) = delete;
    folder_lock &operator=(const folder_lock &) = delete;

private:
    std::vector<int> fds_;
};

// Reads the process's umask, which new outputs' modes follow; a batch calls
// it before its threads start, since reading it may mean setting it.
void read_umask_now();

// An output. A regular file (or a name that does not exist yet) is written
// to an unnamed temporary file (O_TMPFILE, or a short hidden name where the
// file system has none) beside the file a symlink leads to, and put in
// place on commit: a new name is linked straight to the file, an existing
// one renamed over, keeping the replaced file's mode and, where allowed,
// its owner. An existing file we may not write is refused unless `force`
// (as cp -f). Devices, pipes, standard output and descriptor names are
// written in place.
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
    bool open(const std::string &name, bool sync, std::string &error, int slot = 0, bool force = false);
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
    // Makes the output durable and puts it in place: prepare, then publish
    // under a signal_block and a folder_lock, then make_name_durable.
    bool commit(std::string &error);
    // The steps of commit, for putting two outputs in place together.
    // prepare makes the bytes durable; publish (signals held, the folder
    // locked) gives the file its name, atomically, and closes it; then
    // make_name_durable makes the new name survive a crash.
    bool prepare(std::string &error);
    bool publish(std::string &error);
    bool make_name_durable(std::string &error);
    // The folder the output is written in ("" for one written in place).
    const std::string &folder() const { return dir_; }
    // Drops a temporary file; safe to call more than once.
    void discard();

private:
    bool open_descriptor(const std::string &name, const std::string &target, std::string &error);
    void write_in_place(int flags);
    bool open_temporary(const std::string &target, std::string &error);
    bool link_into_place(std::string &error);
    int link_as(const std::string &name) const;
    bool close_output(std::string &error);

    std::string display_;
    std::string target_;  // where the finished file goes (after symlinks)
    std::string dir_;     // its directory
    std::string temp_;    // the named temporary file, if any
    int fd_ = -1;
    bool owns_fd_ = false;
    bool unnamed_ = false;  // O_TMPFILE: linked in by commit
    bool sync_ = true;
    bool can_patch_ = false;
    bool replacing_ = false;  // prepared: a temporary file to put in place
    int slot_ = 0;
    uint64_t origin_ = 0;
};

}  // namespace brevak_tool
