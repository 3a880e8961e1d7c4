#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace brevak_tool {
namespace {

std::string report_context;
std::vector<std::string> *captured = nullptr;

void *host_malloc(uint64_t size) {
    // malloc(0) may return null, which a caller would take for a failed allocation, so an empty
    // request gets one byte.
    return std::malloc(static_cast<size_t>(size == 0 ? 1 : size));
}

void host_free(void *block) { std::free(block); }

void vreport(const char *kind, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (captured != nullptr) {
        captured->emplace_back(text);
        return;
    }
    std::fprintf(stderr, "brevak-pcm: %s%s%s%s\n", report_context.c_str(),
                 report_context.empty() ? "" : ": ", kind, text);
}

void host_err_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("", format, args);
    va_end(args);
}

void host_wrn_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("warning: ", format, args);
    va_end(args);
}

void host_inf_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("", format, args);
    va_end(args);
}

void host_prg_printf(void *, const char *, ...) {
    // Progress is the tool's own line on the terminal.
}

// Only the address survives the cast: the receiver has to convert it back to the callback's own
// signature before calling it.
template <typename F>
brevak_function as_function(F f) {
    return reinterpret_cast<brevak_function>(f);
}

file_stream &self(out_stream *s) {
    // `base` is the first member of a standard-layout record.
    return *reinterpret_cast<file_stream *>(s);
}

uint8_t *stream_get_buffer(out_stream *s, uint32_t size) {
    auto &f = self(s);
    return size <= f.buffer.size() ? f.buffer.data() : nullptr;
}

int32_t stream_write(out_stream *s, int32_t count) {
    auto &f = self(s);
    if (count < 0 || static_cast<size_t>(count) > f.buffer.size()) return -1;
    if (count == 0) return 0;
    if (f.skip_first_unit && f.first_unit) return count;
    if (f.write_errno != 0) return -1;
    const uint8_t *p = f.buffer.data();
    auto left = static_cast<size_t>(count);
    while (left > 0) {
        const ssize_t n = ::write(f.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            f.write_errno = errno;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
        f.written += static_cast<uint64_t>(n);
    }
    return count;
}

uint32_t stream_buffer_size(out_stream *s) {
    return static_cast<uint32_t>(self(s).buffer.size());
}

void stream_mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t info_size) {
    auto &f = self(s);
    if (code != MARK_UNIT_END || info == nullptr || info_size < sizeof(unit_info)) return;
    unit_info u;
    std::memcpy(&u, info, sizeof u);
    const bool left_out = f.skip_first_unit && f.first_unit;
    f.first_unit = false;
    if (!left_out) f.units.push_back({f.unit_start, f.written - f.unit_start, u.size, u.time});
    f.unit_start = f.written;
}

// Async-signal-safe copies of what the interrupt handler needs.
char interrupt_message[4096];
// One temporary file per output slot (the output, the unit index).
char interrupt_temp[2][4096];
volatile sig_atomic_t have_temp[2] = {0, 0};

void on_signal(int signo) {
    for (int i = 0; i < 2; ++i)
        if (have_temp[i]) unlink(interrupt_temp[i]);
    const ssize_t ignored = ::write(STDERR_FILENO, interrupt_message, std::strlen(interrupt_message));
    (void)ignored;
    _exit(128 + signo);
}

void copy_bounded(char *dst, size_t cap, const std::string &s) {
    const size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

}  // namespace

void set_report_context(const std::string &context) { report_context = context; }

void capture_reports(std::vector<std::string> *sink) { captured = sink; }

brevak_function host_lookup(const char *name) {
    if (std::strcmp(name, "malloc") == 0) return as_function(&host_malloc);
    if (std::strcmp(name, "free") == 0) return as_function(&host_free);
    if (std::strcmp(name, "err_printf") == 0) return as_function(&host_err_printf);
    if (std::strcmp(name, "wrn_printf") == 0) return as_function(&host_wrn_printf);
    if (std::strcmp(name, "inf_printf") == 0) return as_function(&host_inf_printf);
    if (std::strcmp(name, "prg_printf") == 0) return as_function(&host_prg_printf);
    return nullptr;
}

file_stream::file_stream(int out_fd) : fd(out_fd) {
    base.get_buffer = &stream_get_buffer;
    base.write = &stream_write;
    base.buffer_size = &stream_buffer_size;
    base.mark = &stream_mark;
}

bool output_file::open(const std::string &name, std::string &error, int slot) {
    name_ = name;
    slot_ = slot;
    if (name == "-") {
        fd_ = STDOUT_FILENO;
        register_interrupt_cleanup(slot_, "standard output is incomplete", nullptr);
    } else {
        struct stat st {};
        const bool exists = ::stat(name.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            error = name + ": is a directory";
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or a pipe: nothing to rename into place.
            fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                error = name + ": cannot open for writing: " + std::strerror(errno);
                return false;
            }
            owns_fd_ = true;
            register_interrupt_cleanup(slot_, name + " is incomplete", nullptr);
        } else {
            const std::filesystem::path target(name);
            const auto dir = target.has_parent_path() ? target.parent_path() : ".";
            // Appended piece by piece: g++ 12 at -O2 and above warns falsely
            // (-Wrestrict) on "." + std::string&&.
            std::string leaf = ".";
            leaf += target.filename().string();
            leaf += ".brevak-XXXXXX";
            std::string pattern = (dir / leaf).string();
            sigset_t block, old;
            sigemptyset(&block);
            sigaddset(&block, SIGINT);
            sigaddset(&block, SIGTERM);
            sigprocmask(SIG_BLOCK, &block, &old);
            fd_ = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd_ >= 0) {
                temp_ = pattern;
                register_interrupt_cleanup(slot_, name + " was not written (partial output removed)", temp_.c_str());
            }
            const int saved = errno;
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (fd_ < 0) {
                error = name + ": cannot create: " + std::strerror(saved);
                return false;
            }
            owns_fd_ = true;
            // mkstemp makes the file private; give it the mode a plain
            // creation would, or keep that of the file being replaced.
            mode_t mode;
            if (exists) {
                mode = st.st_mode & 07777;
            } else {
                const mode_t mask = umask(0);
                umask(mask);
                mode = 0666 & ~mask;
            }
            fchmod(fd_, mode);
        }
    }
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t pos = lseek(fd_, 0, SEEK_CUR);
        if (pos >= 0) {
            seekable_ = true;
            origin_ = static_cast<uint64_t>(pos);
        }
    }
    return true;
}

bool output_file::patch(uint64_t offset, const uint8_t *bytes, size_t n) {
    if (!seekable_) return false;
    const auto at = static_cast<off_t>(origin_ + offset);
    return pwrite(fd_, bytes, n, at) == static_cast<ssize_t>(n);
}

bool output_file::commit(std::string &error) {
    bool ok = true;
    if (owns_fd_) {
        if (!temp_.empty() && fsync(fd_) != 0) {
            error = name_ + ": " + std::strerror(errno);
            ok = false;
        }
        if (::close(fd_) != 0 && ok) {
            error = name_ + ": " + std::strerror(errno);
            ok = false;
        }
        owns_fd_ = false;
    }
    fd_ = -1;
    if (!ok) {
        discard();
        return false;
    }
    if (!temp_.empty()) {
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigprocmask(SIG_BLOCK, &block, &old);
        const bool renamed = std::rename(temp_.c_str(), name_.c_str()) == 0;
        const int saved = errno;
        if (!renamed) unlink(temp_.c_str());
        temp_.clear();
        register_interrupt_cleanup(slot_, name_ + " is complete", nullptr);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!renamed) {
            error = name_ + ": cannot rename the finished output into place: " +
                    std::strerror(saved);
            return false;
        }
    }
    return true;
}

void output_file::discard() {
    if (owns_fd_) ::close(fd_);
    owns_fd_ = false;
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        register_interrupt_cleanup(slot_, name_ + " was not written", nullptr);
    }
}

void register_interrupt_cleanup(int slot, const std::string &message, const char *temp) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    have_temp[slot] = 0;
    // The message is about the main output only.
    if (slot == 0)
        copy_bounded(interrupt_message, sizeof interrupt_message,
                     "\nbrevak-pcm: interrupted; " + message + "\n");
    if (temp != nullptr) {
        copy_bounded(interrupt_temp[slot], sizeof interrupt_temp[slot], temp);
        have_temp[slot] = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void install_signal_handlers() {
    copy_bounded(interrupt_message, sizeof interrupt_message, "\nbrevak-pcm: interrupted\n");
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace brevak_tool
