// SPDX-License-Identifier: MIT
#include "libav/libav_api.h"

#include <dlfcn.h>

#include <mutex>

namespace brevak_tool {
namespace {

#define BREVAK_SONAME(lib, major) "lib" #lib ".so." BREVAK_STRING(major)
#define BREVAK_STRING(x) BREVAK_STRING_OF(x)
#define BREVAK_STRING_OF(x) #x

struct loaded {
    libav_api api;
    bool ok = false;
    std::string why;
};

loaded load() {
    loaded out;
    void *handles[3] = {};
    const char *names[] = {BREVAK_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
                           BREVAK_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
                           BREVAK_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};
    for (int i = 0; i < 3; ++i) {
        handles[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char *e = ::dlerror();
            out.why = e != nullptr ? e : names[i];
            return out;
        }
    }
    const auto find = [&](const char *name) -> void * {
        for (void *h : handles)
            if (void *f = ::dlsym(h, name)) return f;
        out.why = std::string("FFmpeg's libraries have no ") + name;
        return nullptr;
    };
#define BREVAK_LIBAV_FIND(name)                                            \
    out.api.name = reinterpret_cast<decltype(&::name)>(find(#name));       \
    if (out.api.name == nullptr) return out;
    BREVAK_LIBAV_FUNCTIONS(BREVAK_LIBAV_FIND)
#undef BREVAK_LIBAV_FIND
    // Their log lines are not the tool's messages.
    out.api.av_log_set_level(AV_LOG_QUIET);
    out.api.av_max_alloc(libav_largest_allocation);
    out.ok = true;
    return out;
}

}  // namespace

const libav_api *libav(std::string *why) {
    static std::once_flag once;
    static loaded libraries;
    std::call_once(once, [] { libraries = load(); });
    if (!libraries.ok && why != nullptr) *why = libraries.why;
    return libraries.ok ? &libraries.api : nullptr;
}

}  // namespace brevak_tool
