// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace brevak_tool {
namespace {

bool closed_std[3] = {false, false, false};

}  // namespace

void mark_closed_descriptor(int fd) {
    if (fd >= 0 && fd < 3) closed_std[fd] = true;
}

bool closed_at_start(int fd) { return fd >= 0 && fd < 3 && closed_std[fd]; }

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
    if (errno != ENOENT || is_descriptor_name(name) || !follow_links(name, target, ignored)) return {};
    const std::filesystem::path t(target);
    const std::string dir = t.has_parent_path() ? t.parent_path().string() : std::string(".");
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return file_identity{file_identity::pending, st.st_dev, st.st_ino, t.filename().string()};
}

bool follow_links(const std::string &name, std::string &target, std::string &error) {
    target = name;
    for (int hops = 0; name != "-" && !is_descriptor_name(target); ++hops) {
        struct stat lst {};
        if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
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
        target = link.is_absolute() ? link.string() : (here.parent_path() / link).string();
    }
    return true;
}

bool names_a_stream(const std::string &name) {
    struct stat st {};
    return name == "-" || is_descriptor_name(name) || (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
}

bool is_descriptor_name(const std::string &name) {
    if (name == "/dev/stdin" || name == "/dev/stdout" || name == "/dev/stderr") return true;
    if (starts_with(name, "/dev/fd/")) return true;
    if (!starts_with(name, "/proc/")) return false;
    const size_t slash = name.find('/', 6);
    return slash != std::string::npos && name.compare(slash, 4, "/fd/") == 0;
}

// N of /dev/fd/N, /proc/self/fd/N and /proc/<this process>/fd/N, and of the
// /dev/std* names; -1 for other descriptor names (another process's).
int named_descriptor(const std::string &name) {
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
        if (rest.empty()) return -1;
    }
    int n = -1;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    return ec == std::errc() && end == rest.data() + rest.size() && n >= 0 ? n : -1;
}

}  // namespace brevak_tool
