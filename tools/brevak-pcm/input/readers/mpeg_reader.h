/* SPDX-License-Identifier: MIT */
// The readers' row for MPEG audio (MP3, MP2): decoded by libmpg123 to the
// stream's real end.
#pragma once

#include <memory>
#include <string>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

// Not this reader's (null, error empty, `in` kept whole) unless the input
// starts with an MPEG audio frame or an ID3v2 tag before one.
std::unique_ptr<block_reader> open_mpeg(const input_request &r, std::unique_ptr<fd_input> &in,
                                        std::string &error);

}  // namespace brevak_tool
