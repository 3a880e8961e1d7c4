/* SPDX-License-Identifier: MIT */
// Every format that libsndfile reads and the WAV parser does not take: read
// through libsndfile's virtual I/O, from a pipe by way of a temporary copy.
#pragma once

#include <memory>
#include <string>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

// The readers' row, the last one: opens `in` (read from its start, or the
// bytes it kept) with libsndfile; null with the reason in `error`.
std::unique_ptr<block_reader> open_sndfile(const input_request &r, std::unique_ptr<fd_input> &in,
                                           std::string &error);

// libsndfile's name of an encoding (SF_FORMAT_PCM_24: "Signed 24 bit PCM").
std::string sf_encoding_name(int subtype);

}  // namespace brevak_tool
