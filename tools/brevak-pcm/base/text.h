/* SPDX-License-Identifier: MIT */
// Small helpers the tool's file parts share: strings for messages, and the
// write loop. They sit at the bottom, so that signals, names, the output
// file and the sink depend only downward.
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

// Writes all `n` bytes, retrying short writes and interrupted calls.
// Returns 0, or the errno of the call that failed.
int write_all(int fd, const uint8_t *data, size_t n);

}  // namespace brevak_tool
