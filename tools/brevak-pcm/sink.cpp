// SPDX-License-Identifier: MIT
#include "sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "host.h"
#include "index_writer.h"

namespace brevak_tool {
namespace {

// Writes the tool's output so that an interrupted or failed run leaves no partial file under the
// final name. output_file::open chooses between a temporary file beside the target and a
// descriptor written in place; unit_sink collects units in a buffer and flushes them to that
// descriptor; commit then syncs, closes and renames. The signal handler shares the static message
// and temporary names below with output_file, which changes them through register_cleanup while
// signals are blocked. install_signal_handlers has to run before the first open, because it resets
// the interrupt message.
constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Async-signal-safe copies of what the handler needs: the message about
// the main output and one temporary name per output slot.
char interrupt_message[1024];
char interrupt_temp[2][8192];
// Tells the handler whether the name in the same slot is whole and may be removed.
volatile sig_atomic_t have_temp[2] = {0, 0};

// Descriptors 0 to 2 that were closed at the start, set by mark_closed_descriptor and read when an
// output is opened.
bool closed_std[3] = {false, false, false};

// Runs at an arbitrary point of the program, so it makes only async-signal-safe calls and reads
// only the static buffers. _exit skips destructors and exit handlers, which could touch
// half-changed state. SIGINT, number 2, gives exit status 130.
void on_signal(int signo) {
    for (int i = 0; i < 2; ++i)
        if (have_temp[i]) unlink(interrupt_temp[i]);
    const ssize_t ignored = ::write(STDERR_FILENO, interrupt_message, std::strlen(interrupt_message));
    (void)ignored;
    _exit(128 + signo);
}

// Holds the fatal signals off while a temporary name comes or goes, so that
// the handler never sees a name half registered.
class signal_block {
public:
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : fatal_signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    // Puts back the saved mask instead of unblocking, so a signal that was blocked before stays
    // blocked. One that arrived meanwhile is delivered here.
    ~signal_block() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block &) = delete;
    signal_block &operator=(const signal_block &) = delete;

private:
    sigset_t old_;
};

// Cuts `s` to cap - 1 bytes and always ends it with a zero; `cap` must be at least 1.
void copy_bounded(char *dst, size_t cap, const std::string &s) {
    const size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Callers hold a signal_block.
void register_cleanup(int slot, const std::string &message, const std::string *temp) {
    // The flag drops before the name changes and rises only after the new one is whole.
    have_temp[slot] = 0;
    // Only the main output has a message; slot 1 just swaps its temporary name.
    if (slot == 0) {
        std::string text = "\nbrevak-pcm: interrupted; ";
        text += message;
        text += '\n';
        copy_bounded(interrupt_message, sizeof interrupt_message, text);
    }
    // A name that does not fit with its terminator is left unregistered, since a cut path could
    // name some other file and the handler would unlink that.
    if (temp != nullptr && temp->size() < sizeof interrupt_temp[slot]) {
        copy_bounded(interrupt_temp[slot], sizeof interrupt_temp[slot], *temp);
        have_temp[slot] = 1;
    }
}

std::string error_text(int e) { return std::strerror(e); }

std::string join(const std::string &a, const char *b, const std::string &c = {}) {
    std::string s;
    s.reserve(a.size() + std::strlen(b) + c.size());
    s.append(a);
    s.append(b);
    s.append(c);
    return s;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// N of /dev/fd/N, /proc/self/fd/N and /proc/<this process>/fd/N, and of the
// /dev/std* names; -1 for other descriptor names (another process's).
int own_descriptor(const std::string &name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    std::string rest;
    if (starts_with(name, "/dev/fd/")) {
        rest = name.substr(8);
    } else {
        const std::string self_dirs[] = {"/proc/self/fd/", "/proc/thread-self/fd/",
                                         join("/proc/", "", std::to_string(getpid())) + "/fd/"};
        for (const auto &d : self_dirs)
            if (starts_with(name, d.c_str())) rest = name.substr(d.size());
        // Nothing after the prefix, or the directory of another process.
        if (rest.empty()) return -1;
    }
    int n = -1;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The whole tail must be a number: "/dev/fd/3" gives 3, while "/dev/fd/3x", "/dev/fd/-1", an
    // empty tail or a number too large for int give -1.
    return ec == std::errc() && end == rest.data() + rest.size() && n >= 0 ? n : -1;
}

std::string random_suffix() {
    static std::mt19937 gen{std::random_device{}()};
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The bounds are inclusive and sizeof counts the terminator: 62 characters make sizeof 63, so
    // the last index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
    std::string s(6, 'x');
    for (auto &c : s) c = chars[pick(gen)];
    return s;
}

// umask can only be read by setting it, so it is put back at once. A mask of 022 gives mode 0644.
mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void mark_closed_descriptor(int fd) {
    if (fd >= 0 && fd < 3) closed_std[fd] = true;
}

bool closed_at_start(int fd) { return fd >= 0 && fd < 3 && closed_std[fd]; }

void install_signal_handlers() {
    // Stands until the first output in slot 0 registers its own message.
    copy_bounded(interrupt_message, sizeof interrupt_message, "\nbrevak-pcm: interrupted\n");
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    // Blocks the other fatal signals while the handler runs, so a second one cannot cut into the
    // cleanup.
    for (int s : fatal_signals) sigaddset(&sa.sa_mask, s);
    for (int s : fatal_signals) sigaction(s, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Failure and directories both give kind `none`, which matches nothing in the comparisons. For a
// missing file the identity is its directory plus its last component: "out.wav" and "./out.wav"
// both become the current directory with leaf "out.wav".
file_identity identify(const std::string &name, int std_fd) {
    struct stat st {};
    const int r = name == "-" ? fstat(std_fd, &st) : ::stat(name.c_str(), &st);
    if (r == 0) {
        const auto kind = S_ISREG(st.st_mode)                          ? file_identity::regular
                          : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? file_identity::stream
                          : S_ISDIR(st.st_mode)                          ? file_identity::none
                                                                         : file_identity::device;
        return file_identity{kind, st.st_dev, st.st_ino, {}};
    }
    std::string target, ignored;
    // errno is tested first, before the calls after it can change it. Following links here covers
    // a dangling link, whose target is the file that would be created.
    if (errno != ENOENT || is_descriptor_name(name) || !follow_links(name, target, ignored)) return {};
    const std::filesystem::path t(target);
    const std::string dir = t.has_parent_path() ? t.parent_path().string() : std::string(".");
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return file_identity{file_identity::pending, st.st_dev, st.st_ino, t.filename().string()};
}

// Returns only the bare cause in `error`; output_file::open puts the output's name before it.
// Descriptor names end the walk, because following one would lead to the file behind the
// descriptor.
bool follow_links(const std::string &name, std::string &target, std::string &error) {
    target = name;
    for (int hops = 0; name != "-" && !is_descriptor_name(target); ++hops) {
        struct stat lst {};
        // A name that does not exist ends the walk with success: it is the file to create.
        if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
        // 40 links are followed; meeting one more counts as a loop.
        if (hops == 40) {
            error = error_text(ELOOP);
            return false;
        }
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const std::filesystem::path here(target);
        // A relative link is read from the directory that holds it: "a/link" pointing to "b.wav"
        // leads to "a/b.wav".
        target = link.is_absolute() ? link.string() : (here.parent_path() / link).string();
    }
    return true;
}

bool is_descriptor_name(const std::string &name) {
    if (name == "/dev/stdin" || name == "/dev/stdout" || name == "/dev/stderr") return true;
    if (starts_with(name, "/dev/fd/")) return true;
    if (!starts_with(name, "/proc/")) return false;
    // The search starts after "/proc/", so it finds the end of the process part: in
    // "/proc/42/fd/1" the slash at 8 begins "/fd/". Other processes count too, although
    // own_descriptor gives -1 for them.
    const size_t slash = name.find('/', 6);
    return slash != std::string::npos && name.compare(slash, 4, "/fd/") == 0;
}

int named_descriptor(const std::string &name) { return own_descriptor(name); }

// On failure part of the data may already be written, and the caller is not told how much.
int write_all(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            return e;
        }
        // No progress and no errno: reported as an I/O error, because retrying could loop forever.
        if (w == 0) return EIO;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

wav_sizes wav_sizes_for(uint64_t data_bytes) {
    // The RIFF size counts the 44-byte header less its first 8 bytes, so 1000 bytes of samples
    // give 1036. The largest data size that fits is 4294967259; one byte more sets both fields to
    // 0xFFFFFFFF.
    constexpr uint64_t most = 0xFFFFFFFFu - 36;
    if (data_bytes > most) return {0xFFFFFFFFu, 0xFFFFFFFFu};
    return {static_cast<uint32_t>(data_bytes + 36), static_cast<uint32_t>(data_bytes)};
}

// ---------------------------------------------------------------- output_file

bool output_file::open(const std::string &name, bool sync, std::string &error, int slot) {
    // Comes before the fields change, so that an earlier output is cleaned up under its own slot
    // and name.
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

    int flags = 0;
    if (name == "-" || is_descriptor_name(target)) {
        const int n = name == "-" ? STDOUT_FILENO : own_descriptor(target);
        // Passes for n of -1, so std_name is indexed only with 0 to 2.
        if (closed_at_start(n)) {
            static constexpr const char *std_name[] = {"standard input", "standard output", "standard error"};
            error = name == "-" ? std::string(std_name[n]) + " is closed"
                                : join(display_, ": ", std::string(std_name[n]) + " is closed");
            return false;
        }
        if (n >= 0) {
            // Share the descriptor's open file (its offset, its O_APPEND),
            // as the shell does for these names.
            flags = fcntl(n, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
                error = join(display_, flags < 0 ? ": not an open descriptor" : ": not open for writing");
                return false;
            }
            // "-" writes to descriptor 1 itself and never closes it. Any other descriptor is
            // duplicated, at 3 or above to stay clear of the standard ones, so closing ours leaves
            // the original open.
            fd_ = n == STDOUT_FILENO && name == "-" ? n : fcntl(n, F_DUPFD_CLOEXEC, 3);
            owns_fd_ = fd_ != STDOUT_FILENO || name != "-";
        } else {
            // A descriptor of another process cannot be duplicated, so it is opened through its
            // path.
            fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            owns_fd_ = true;
        }
        if (fd_ < 0) {
            owns_fd_ = false;
            error = join(display_, ": cannot open for writing: ", error_text(errno));
            return false;
        }
        flags = fcntl(fd_, F_GETFL);
    } else {
        struct stat st {};
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            error = join(display_, ": is a directory");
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
        } else {
            if (!open_temporary(target, error)) return false;
            if (exists) {
                // Keep the owner where allowed (root, or a group of ours),
                // then the mode, since chown may clear set-id bits.
                if (st.st_uid != geteuid() || st.st_gid != getegid()) {
                    // Tries owner and group together, then the group alone, which an ordinary user
                    // may set to a group of theirs.
                    if (fchown(fd_, st.st_uid, st.st_gid) != 0 &&
                        fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
                        // Not allowed: the new file is ours, as cp would make it.
                    }
                }
                fchmod(fd_, st.st_mode & 07777);
            } else {
                // The temporary file was created with mode 0600; this gives a new output the mode
                // a plain open would have given it.
                fchmod(fd_, creation_mode());
            }
            // Returns before the in-place setup below, since open_temporary has already registered
            // the message and the temporary name.
            can_patch_ = true;
            return true;
        }
    }

    {
        // Bytes written in place cannot be taken back, so an interrupt can only say that the
        // output is incomplete.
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
            // The output may begin in the middle of a file that the shell opened. If 100 bytes are
            // there already, patch at offset 4 must write at byte 104.
            origin_ = static_cast<uint64_t>(pos);
        }
    }
    return true;
}

bool output_file::open_temporary(const std::string &target, std::string &error) {
    const std::filesystem::path t(target);
    // The temporary file goes in the target's own directory, because rename cannot cross file
    // systems.
    dir_ = t.has_parent_path() ? t.parent_path().string() : std::string(".");
    target_ = target;
    const std::string message = join(display_, " was not written (partial output removed)");
    // Covers creation through registration, so a signal cannot end the process while a named file
    // exists that the handler does not know.
    signal_block block;
    // Takes errno right after each attempt, before other calls can overwrite it.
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
    // Reached without /proc/self/fd, or where the file system refuses O_TMPFILE. Only this way is
    // there a name to remove, which temp_ records.
    if (fd_ < 0) {
        // A short name of its own, so that any name the file system takes
        // for the output works.
        std::string pattern = join(dir_, "/.brevak-XXXXXX");
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        saved = errno;
        if (fd_ >= 0) temp_ = pattern;
    }
    if (fd_ < 0) {
        error = join(display_, ": cannot create: ", error_text(saved));
        return false;
    }
    owns_fd_ = true;
    register_cleanup(slot_, message, temp_.empty() ? nullptr : &temp_);
    return true;
}

// Gives the unnamed file a temporary name; commit then renames it, because linkat cannot replace
// an existing target. On success temp_ is set and unnamed_ cleared, so the file is handled from
// here on like one from mkostemp.
bool output_file::link_into_place(std::string &error) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    signal_block block;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = join(dir_, "/.brevak-", random_suffix());
        register_cleanup(slot_, join(display_, " was not written (partial output removed)"), &name);
        // Without AT_SYMLINK_FOLLOW the call would try to link the /proc entry itself instead of
        // the open file.
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            unnamed_ = false;
            return true;
        }
        const int e = errno;
        // Only a name already taken is worth another try; other errors would come back with each
        // new name.
        if (e != EEXIST) {
            register_cleanup(slot_, join(display_, " was not written"), nullptr);
            error = join(display_, ": cannot link the finished output into place: ", error_text(e));
            return false;
        }
    }
    error = join(display_, ": cannot link the finished output into place: ", error_text(EEXIST));
    return false;
}

// pwrite leaves the file position alone, so later writes continue where they were. Bytes still
// held in a unit_sink must be flushed first, or that flush would overwrite the patch. A short
// write counts as failure.
bool output_file::patch(uint64_t offset, const uint8_t *bytes, size_t n) {
    if (!can_patch_) return false;
    return pwrite(fd_, bytes, n, static_cast<off_t>(origin_ + offset)) == static_cast<ssize_t>(n);
}

// The order matters: the data is synced before the rename, so that a crash cannot leave the final
// name on incomplete contents, and the directory is synced after it. Outputs written in place are
// only closed, if owned, and never synced here.
bool output_file::commit(std::string &error) {
    const bool replacing = unnamed_ || !temp_.empty();
    if (replacing && sync_ && fsync(fd_) != 0) {
        error = join(display_, ": cannot make the output durable: ", error_text(errno));
        discard();
        return false;
    }
    if (unnamed_ && !link_into_place(error)) {
        discard();
        return false;
    }
    // close can report a write error that was held back. The descriptor is forgotten even then, so
    // that discard does not close its number a second time.
    if (owns_fd_ && ::close(fd_) != 0) {
        const int e = errno;
        owns_fd_ = false;
        fd_ = -1;
        error = join(display_, ": ", error_text(e));
        discard();
        return false;
    }
    owns_fd_ = false;
    fd_ = -1;
    if (!replacing) return true;

    // Makes the rename and the change of message one step for the handler; otherwise an interrupt
    // in between could say that a finished output was not written.
    signal_block block;
    const bool renamed = std::rename(temp_.c_str(), target_.c_str()) == 0;
    const int saved = errno;
    if (!renamed) unlink(temp_.c_str());
    // Cleared so that a later discard, such as the destructor's, has nothing to unlink.
    temp_.clear();
    register_cleanup(slot_, join(display_, renamed ? " is complete" : " was not written"), nullptr);
    if (!renamed) {
        error = join(display_, ": cannot rename the finished output into place: ", error_text(saved));
        return false;
    }
    // The new name itself must survive a crash.
    if (sync_) {
        const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = dir >= 0 && fsync(dir) == 0;
        const int e = errno;
        if (dir >= 0) ::close(dir);
        // The output is already in place under its final name; failure is reported but the file
        // stays.
        if (!synced) {
            error = join(display_, ": cannot make the new name durable: ", error_text(e));
            return false;
        }
    }
    return true;
}

// After a successful commit this finds nothing to drop. An unnamed file vanishes when its
// descriptor closes; only a named one has to be unlinked. Bytes written in place remain.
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

// ---------------------------------------------------------------- unit_sink

unit_sink::unit_sink(int fd, std::string display, index_writer *index, bool skip_first_unit)
    : fd_(fd),
      display_(std::move(display)),
      index_(index),
      buffer_(static_cast<uint8_t *>(std::aligned_alloc(4096, sink_buffer_bytes))),
      skip_first_unit_(skip_first_unit) {
    // aligned_alloc wants a size that is a multiple of the alignment, and sink_buffer_bytes is 256
    // pages of 4096. Changing either must keep that.
    if (buffer_ == nullptr) throw std::bad_alloc();
    base_.get_buffer = &unit_sink::get_buffer;
    base_.write = &unit_sink::write;
    base_.buffer_size = &unit_sink::buffer_size;
    base_.mark = &unit_sink::mark;
}

unit_sink::~unit_sink() { std::free(buffer_); }

unit_sink &unit_sink::self(out_stream *s) {
    // `base_` is the first member of a standard-layout record.
    return *reinterpret_cast<unit_sink *>(s);
}

bool unit_sink::flush(bool all) {
    // The first failure is final: later calls return false without writing or repeating the
    // message.
    if (errno_ != 0) return false;
    // Before the end, only whole pages of the output go: a write that ends
    // inside a page makes the next one start there, and that page may be
    // under writeback already. The rest moves to the front.
    constexpr uint64_t page = 4096;
    const uint64_t end = flushed_ + fill_;
    // Pages are counted from the sink's first byte. With nothing flushed and 10000 bytes held,
    // 8192 go out and 1808 stay.
    const size_t n = all ? fill_ : static_cast<size_t>(end / page * page - flushed_);
    if (n == 0) return true;
    const int e = write_all(fd_, buffer_, n);
    if (e != 0) {
        // The cause comes first; the module's own messages follow it.
        errno_ = e;
        tool_message(join(display_, ": write error: ", error_text(e)));
        return false;
    }
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(buffer_, buffer_ + n, fill_ - n);
    flushed_ += n;
    fill_ -= n;
    return true;
}

// The buffer always has room for a whole unit at the current position.
uint8_t *unit_sink::get_buffer(out_stream *s, uint32_t size) {
    auto &k = self(s);
    // The slice holds good only until the next write, which may flush and move what is buffered.
    if (size > BREVAK_MAX_UNIT_BYTES || k.errno_ != 0) return nullptr;
    return k.buffer_ + k.fill_;
}

// The bytes are already in the buffer, put there through get_buffer; this only counts them.
// Returns -1 once the output or the index has failed, which tells the module to stop.
int32_t unit_sink::write(out_stream *s, int32_t count) {
    auto &k = self(s);
    if (count < 0 || static_cast<uint32_t>(count) > BREVAK_MAX_UNIT_BYTES) return -1;
    if (k.errno_ != 0 || (k.index_ != nullptr && k.index_->failed())) return -1;
    // Reports success without moving fill_, so the next unit overwrites the header in the buffer.
    if (k.skip_first_unit_ && k.first_unit_) return count;  // the header, left out
    k.fill_ += static_cast<size_t>(count);
    // Flushes early enough that the next get_buffer can lend a full unit.
    if (sink_buffer_bytes - k.fill_ < BREVAK_MAX_UNIT_BYTES && !k.flush(false)) return -1;
    return count;
}

uint32_t unit_sink::buffer_size(out_stream *) { return BREVAK_MAX_UNIT_BYTES; }

// Closes a unit, so it must come after that unit's write: the end is read from bytes(). Units of
// 400 and 300 bytes give index rows at 0 with size 400 and at 400 with size 300.
void unit_sink::mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t info_size) {
    auto &k = self(s);
    if (code != MARK_UNIT_END || info == nullptr || info_size < sizeof(unit_info)) return;
    unit_info u;
    // Copied out because `info` is an untyped pointer that may not be aligned for unit_info.
    std::memcpy(&u, info, sizeof u);
    const uint64_t at = k.bytes();
    // A header left out is neither counted nor indexed; the first real unit then starts at the
    // current position.
    if (k.skip_first_unit_ && k.first_unit_) {
        k.first_unit_ = false;
        k.unit_start_ = at;
        return;
    }
    k.first_unit_ = false;
    ++k.units_;
    if (k.index_ != nullptr) k.index_->add(k.unit_start_, at - k.unit_start_, u.size, u.time);
    k.unit_start_ = at;
}

}  // namespace brevak_tool
