/* SPDX-License-Identifier: MIT */
// Small text helpers for messages, at the bottom of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevak_tool {

// strerror's text for an errno value.
std::string error_text(int e);

// a + b + c, for messages.
std::string join(const std::string &a, const char *b, const std::string &c = {});

bool starts_with(const std::string &s, const char *prefix);

// "1 sample", "3 samples": `n` and the noun, in the plural unless 1.
std::string counted(uint64_t n, const std::string &noun);

// Copies s into dst (cap bytes) as a terminated string, cut to fit.
void copy_bounded(char *dst, size_t cap, const std::string &s);

}  // namespace brevak_tool
