/* SPDX-License-Identifier: MIT */
// What both fuzz targets share: a check that stops the run with its line,
// and a host reporter that keeps every message it receives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void check_failed(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// The messages the host's "err_printf" received, formatted.
inline std::vector<std::string> host_reports;

inline void host_err_printf(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host_reports.emplace_back(text);
}

}  // namespace fuzz

#define CHECK(c) ((c) ? (void)0 : ::fuzz::check_failed(#c, __FILE__, __LINE__))
