/* SPDX-License-Identifier: MIT */
// The write loop every file the tool writes goes through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevak_tool {

// Writes all `n` bytes, retrying short writes and interrupted calls.
// Returns 0, or the errno of the call that failed.
int write_all(int fd, const uint8_t *data, size_t n);

}  // namespace brevak_tool
