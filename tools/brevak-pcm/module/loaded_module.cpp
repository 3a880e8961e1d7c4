// SPDX-License-Identifier: MIT
#include "module/loaded_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace brevak_tool {
namespace {

std::filesystem::path executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

// Where a default search looks, first hit wins: the installed layout
// (bin/ beside lib/), then the build tree, then the dynamic linker's own
// search (which honours this executable's RUNPATH and LD_LIBRARY_PATH).
std::vector<std::string> default_candidates() {
    std::vector<std::string> out;
    const auto dir = executable_dir();
    if (!dir.empty()) {
        const auto libdir = dir / ".." / BREVAK_INSTALL_LIBDIR;
        out.push_back((libdir / "libbrevak_pcm.so.1").string());
        out.push_back((libdir / "libbrevak_pcm.so").string());
        out.push_back((dir / BREVAK_BUILD_TREE_MODULE).string());
    }
    out.emplace_back("libbrevak_pcm.so.1");
    out.emplace_back("libbrevak_pcm.so");
    return out;
}

template <typename F>
bool bind_symbol(void *handle, const char *name, F &slot, std::string &missing) {
    // dlsym hands back an object pointer; POSIX guarantees it converts to a
    // function pointer.
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += name;
        return false;
    }
    slot = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

module::~module() {
    if (handle != nullptr) dlclose(handle);
}

bool load_module(module &m, const std::string &explicit_path, std::string &error) {
    std::vector<std::string> candidates;
    if (!explicit_path.empty()) {
        // A bare name would send dlopen through the library search path;
        // a path the user typed means that file.
        candidates.push_back(explicit_path.find('/') == std::string::npos ? "./" + explicit_path
                                                                          : explicit_path);
    } else {
        candidates = default_candidates();
    }

    std::string tried;
    for (const auto &c : candidates) {
        const bool is_path = c.find('/') != std::string::npos;
        if (is_path && explicit_path.empty() && access(c.c_str(), F_OK) != 0) continue;
        m.handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m.handle != nullptr) {
            m.path = is_path ? c : c + " (from the library search path)";
            break;
        }
        const char *why = dlerror();
        if (!tried.empty()) tried += "; ";
        tried += why != nullptr ? why : c;
    }
    if (m.handle == nullptr) {
        error = explicit_path.empty()
                    ? "cannot find the brevak_pcm module (use --module PATH): " + tried
                    : "cannot load module " + explicit_path + ": " + tried;
        return false;
    }

    std::string missing;
    bool ok = true;
    ok &= bind_symbol(m.handle, "brevakDefaults", m.defaults, missing);
    ok &= bind_symbol(m.handle, "brevakCheckSettings", m.check_settings, missing);
    ok &= bind_symbol(m.handle, "brevakCheckFirst", m.check_first, missing);
    ok &= bind_symbol(m.handle, "brevakCheckNext", m.check_next, missing);
    ok &= bind_symbol(m.handle, "brevakGetLastErrString", m.last_error, missing);
    ok &= bind_symbol(m.handle, "brevakNew", m.create, missing);
    ok &= bind_symbol(m.handle, "brevakInit", m.init, missing);
    ok &= bind_symbol(m.handle, "brevakPutBytes", m.put_bytes, missing);
    ok &= bind_symbol(m.handle, "brevakDone", m.done, missing);
    ok &= bind_symbol(m.handle, "brevakFree", m.release, missing);
    if (!ok) {
        error = m.path + " is not a brevak_pcm module: it lacks " + missing;
        return false;
    }
    return true;
}

}  // namespace brevak_tool
