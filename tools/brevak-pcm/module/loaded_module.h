/* SPDX-License-Identifier: MIT */
// The module as a host sees it: a shared library opened at run time whose
// ten interface functions are found by name.
#pragma once

#include <string>

#include "brevak_pcm.h"

namespace brevak_tool {

struct module {
    void *handle = nullptr;
    std::string path;

    decltype(&brevakDefaults) defaults = nullptr;
    decltype(&brevakCheckSettings) check_settings = nullptr;
    decltype(&brevakCheckFirst) check_first = nullptr;
    decltype(&brevakCheckNext) check_next = nullptr;
    decltype(&brevakGetLastErrString) last_error = nullptr;
    decltype(&brevakNew) create = nullptr;
    decltype(&brevakInit) init = nullptr;
    decltype(&brevakPutBytes) put_bytes = nullptr;
    decltype(&brevakDone) done = nullptr;
    decltype(&brevakFree) release = nullptr;

    module() = default;
    module(const module &) = delete;
    module &operator=(const module &) = delete;
    ~module();
};

// Opens the module at `explicit_path`, or when that is empty the one built
// or installed beside this executable. On failure returns false with the
// reason in `error`.
bool load_module(module &m, const std::string &explicit_path, std::string &error);

}  // namespace brevak_tool
