/* SPDX-License-Identifier: MIT */
// Headerless little-endian PCM (--raw), at the rate, channel count and
// depth the options give.
#pragma once

#include <memory>
#include <string>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

// The readers' row: takes the input only when --raw asks for it.
std::unique_ptr<block_reader> open_raw(const input_request &r, std::unique_ptr<fd_input> &in,
                                       std::string &error);

}  // namespace brevak_tool
