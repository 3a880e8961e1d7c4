// SPDX-License-Identifier: MIT
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/text.h"
#include "base/paths.h"
#include "output/interrupts.h"

namespace brevak_tool {
namespace {

std::string random_suffix() {
    thread_local std::mt19937 gen{std::random_device{}()};
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
    std::string s(6, 'x');
    for (auto &c : s) c = chars[pick(gen)];
    return s;
}

// The process's umask, read once. Setting it to read it is process-wide: a
// batch's other threads creating files meanwhile got 0666. Linux tells it
// without a change; elsewhere the first call (before any thread) sets it.
mode_t process_umask() {
    static const mode_t mask = [] {
        if (FILE *status = std::fopen("/proc/self/status", "r")) {
            char line[128];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status) != nullptr)
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value);
        }
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

mode_t creation_mode() { return 0666 & ~process_umask(); }

}  // namespace

void read_umask_now() { (void)process_umask(); }

folder_lock::folder_lock(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string &f : folders) {
        if (f.empty()) continue;
        const int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;  // then the rename itself fails and says why
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        fds_.push_back(fd);
    }
}

folder_lock::~folder_lock() {
    for (int fd : fds_) ::close(fd);
}

bool output_file::open(const std::string &name, bool sync, std::string &error, int slot, bool force) {
    discard();
    slot_ = slot;
    sync_ = sync;
    display_ = output_name(name);

    // Follow a symlinked name to the file it leads to, so that the link
    // stays a link and the temporary file sits beside the real file.
    std::string target;
    if (!follow_links(name, target, error)) {
        error = join(display_, ": ", error);
        return false;
    }
    if (name == "-" || is_descriptor_name(target)) return open_descriptor(name, target, error);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = join(display_, ": is a directory");
        return false;
    }
    // As the shell's > and cp refuse a file we may not write: -f replaces
    // it (the rename needs only the folder).
    if (exists && !force && access(target.c_str(), W_OK) != 0 && errno == EACCES) {
        error = join(display_, ": not replaced: the file is not writable (--force replaces it)");
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket: never renamed over.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            error = join(display_, ": cannot open for writing: ", error_text(errno));
            return false;
        }
        owns_fd_ = true;
        write_in_place(0);
        return true;
    }
    if (!open_temporary(target, error)) return false;
    if (exists) {
        // Keep the owner where allowed (root, or a group of ours), then the
        // mode, since chown may clear set-id bits.
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // Not allowed: the new file is ours, as cp would make it.
            }
        }
        fchmod(fd_, st.st_mode & 07777);
    } else {
        fchmod(fd_, creation_mode());
    }
    can_patch_ = true;
    return true;
}

// "-" and the descriptor names: the descriptor's open file, shared (its
// offset, its O_APPEND) as the shell shares it for these names.
bool output_file::open_descriptor(const std::string &name, const std::string &target, std::string &error) {
    const int n = name == "-" ? STDOUT_FILENO : named_descriptor(target);
    if (closed_at_start(n)) {
        static constexpr const char *std_name[] = {"standard input", "standard output", "standard error"};
        error = name == "-" ? std::string(std_name[n]) + " is closed"
                            : join(display_, ": ", std::string(std_name[n]) + " is closed");
        return false;
    }
    if (n >= 0) {
        const int flags = fcntl(n, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            error = join(display_, flags < 0 ? ": not an open descriptor" : ": not open for writing");
            return false;
        }
        fd_ = n == STDOUT_FILENO && name == "-" ? n : fcntl(n, F_DUPFD_CLOEXEC, 3);
        owns_fd_ = fd_ != STDOUT_FILENO || name != "-";
    } else {
        // Another process's descriptor (/proc/PID/fd/N): a file of its own,
        // written from its start as the shell's > writes it, truncated.
        fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        owns_fd_ = true;
    }
    if (fd_ < 0) {
        owns_fd_ = false;
        error = join(display_, ": cannot open for writing: ", error_text(errno));
        return false;
    }
    write_in_place(fcntl(fd_, F_GETFL));
    return true;
}

// An output written in place (`flags`: its open file's): what an interrupt
// says of it, its pipe's size, and whether its bytes can be patched.
void output_file::write_in_place(int flags) {
    {
        signal_block block;
        register_cleanup(slot_, join(display_, " is incomplete"), nullptr);
    }
    // A pipe of 64 KiB takes a buffer of output in dozens of wake-ups of
    // the reader; a larger one (where allowed) in a few.
    struct stat pst {};
    if (fstat(fd_, &pst) == 0 && S_ISFIFO(pst.st_mode)) (void)fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    // Sizes are patched only where the bytes can be rewritten: a regular
    // file, not opened for appending (where pwrite would add to the end).
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && (flags & O_APPEND) == 0) {
        const off_t pos = lseek(fd_, 0, SEEK_CUR);
        if (pos >= 0) {
            can_patch_ = true;
            origin_ = static_cast<uint64_t>(pos);
        }
    }
}

bool output_file::open_temporary(const std::string &target, std::string &error) {
    const std::filesystem::path t(target);
    dir_ = t.has_parent_path() ? t.parent_path().string() : std::string(".");
    target_ = target;
    const std::string message = join(display_, " was not written (partial output removed)");
    signal_block block;
    int saved = 0;
#ifdef O_TMPFILE
    // An unnamed file leaves nothing behind even on SIGKILL; linking it in
    // goes through /proc/self/fd.
    if (access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        saved = errno;
        unnamed_ = fd_ >= 0;
    }
#endif
    if (fd_ < 0) {
        // A short name of its own, so that any name the file system takes
        // for the output works.
        std::string pattern = join(dir_, "/.brevak-XXXXXX");
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        saved = errno;
        if (fd_ >= 0) temp_ = pattern;
    }
    if (fd_ < 0) {
        // The file is written beside the output and renamed: a folder we
        // may not write in is the cause, not the file.
        if (saved == EACCES || saved == EROFS || saved == EPERM)
            error = display_ + ": cannot write in its folder " + dir_ +
                    " (the output is made there and renamed into place): " + error_text(saved);
        else
            error = join(display_, ": cannot create: ", error_text(saved));
        return false;
    }
    owns_fd_ = true;
    register_cleanup(slot_, message, temp_.empty() ? nullptr : &temp_);
    return true;
}

// Gives the unnamed file `name`; 0 or the errno.
int output_file::link_as(const std::string &name) const {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool output_file::link_into_place(std::string &error) {
    signal_block block;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = join(dir_, "/.brevak-", random_suffix());
        register_cleanup(slot_, join(display_, " was not written (partial output removed)"), &name);
        const int e = link_as(name);
        if (e == 0) {
            temp_ = name;
            unnamed_ = false;
            return true;
        }
        if (e != EEXIST) {
            register_cleanup(slot_, join(display_, " was not written"), nullptr);
            error = join(display_, ": cannot link the finished output into place: ", error_text(e));
            return false;
        }
    }
    error = join(display_, ": cannot link the finished output into place: ", error_text(EEXIST));
    return false;
}

bool output_file::patch(uint64_t offset, const uint8_t *bytes, size_t n) {
    if (!can_patch_) return false;
    return pwrite(fd_, bytes, n, static_cast<off_t>(origin_ + offset)) == static_cast<ssize_t>(n);
}

bool output_file::commit(std::string &error) {
    if (!prepare(error)) return false;
    {
        signal_block block;
        folder_lock lock({dir_});
        if (!publish(error)) return false;
    }
    return make_name_durable(error);
}

bool output_file::prepare(std::string &error) {
    replacing_ = unnamed_ || !temp_.empty();
    if (replacing_ && sync_ && fsync(fd_) != 0) {
        error = join(display_, ": cannot make the output durable: ", error_text(errno));
        discard();
        return false;
    }
    if (!replacing_) return close_output(error);
    return true;
}

bool output_file::close_output(std::string &error) {
    const bool ok = !owns_fd_ || ::close(fd_) == 0;
    const int e = errno;
    owns_fd_ = false;
    fd_ = -1;
    if (ok) return true;
    error = join(display_, ": ", error_text(e));
    discard();
    return false;
}

// Callers hold a signal_block and the folder's lock.
bool output_file::publish(std::string &error) {
    if (!replacing_) return true;
    if (unnamed_) {
        // A new name gets the file straight away: nothing named
        // .brevak-XXXXXX is left however the run ends.
        const int e = link_as(target_);
        if (e == 0) {
            unnamed_ = false;
            register_cleanup(slot_, join(display_, " is complete"), nullptr);
            return close_output(error);
        }
        if (e != EEXIST) {
            error = join(display_, ": cannot link the finished output into place: ", error_text(e));
            discard();
            return false;
        }
        if (!link_into_place(error)) {
            discard();
            return false;
        }
    }
    if (!close_output(error)) return false;
    const bool renamed = std::rename(temp_.c_str(), target_.c_str()) == 0;
    const int saved = errno;
    if (!renamed) unlink(temp_.c_str());
    temp_.clear();
    register_cleanup(slot_, join(display_, renamed ? " is complete" : " was not written"), nullptr);
    if (!renamed) {
        error = join(display_, ": cannot rename the finished output into place: ", error_text(saved));
        return false;
    }
    return true;
}

// The new name itself must survive a crash. A failure here leaves the
// output in place, the old file gone: it says so.
bool output_file::make_name_durable(std::string &error) {
    if (!replacing_ || !sync_) return true;
    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    const int e = errno;
    if (dir >= 0) ::close(dir);
    if (synced) return true;
    error = display_ + " is written, but its folder " + dir_ +
            " could not be made durable (a crash may lose the new name): " + error_text(e);
    return false;
}

void output_file::discard() {
    if (owns_fd_) ::close(fd_);
    owns_fd_ = false;
    fd_ = -1;
    unnamed_ = false;
    can_patch_ = false;
    if (!temp_.empty()) {
        signal_block block;
        unlink(temp_.c_str());
        temp_.clear();
        register_cleanup(slot_, join(display_, " was not written"), nullptr);
    }
}

}  // namespace brevak_tool
