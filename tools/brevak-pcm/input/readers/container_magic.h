/* SPDX-License-Identifier: MIT */
// Containers known from their first bytes, for a build or a machine
// without FFmpeg's libraries: the tool still says what the input is and
// how to read it, where libsndfile would say "Format not recognised".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/readers/fd_input.h"
#include "input/readers/request.h"

namespace brevak_tool {

// "a Matroska file", "an MPEG transport stream", ...; null for none we know.
const char *container_of(const std::vector<uint8_t> &first_bytes);

// The message for a container the tool cannot read here, `why` saying
// what is missing; empty when `in` is no container (its first bytes read
// and kept).
std::string container_refusal(const input_request &r, fd_input &in, const std::string &why);

}  // namespace brevak_tool
