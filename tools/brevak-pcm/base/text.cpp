// SPDX-License-Identifier: MIT
#include "base/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevak_tool {

std::string error_text(int e) { return std::strerror(e); }

std::string join(const std::string &a, const char *b, const std::string &c) {
    std::string s;
    s.reserve(a.size() + std::strlen(b) + c.size());
    s.append(a);
    s.append(b);
    s.append(c);
    return s;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::string counted(uint64_t n, const std::string &noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

void copy_bounded(char *dst, size_t cap, const std::string &s) {
    const size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}


}  // namespace brevak_tool
