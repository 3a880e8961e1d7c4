/* SPDX-License-Identifier: MIT */
// Which inputs the container reader takes: what libavformat recognises
// from the first bytes, when it is a container or a disc's elementary
// stream rather than a format libsndfile reads well.
#pragma once

#include <string>

#include "input/readers/fd_input.h"
#include "input/readers/request.h"

struct AVInputFormat;

namespace brevak_tool {

// True with `format` for an input the container reader takes; false with
// `error` empty for one it does not (`in` kept whole), with `error` set for
// one it takes but cannot read (an MP4 whose index is at its end, from a
// pipe). `fragments`: a fragmented MP4, whose moov states no whole length.
bool probe_container(const input_request &r, fd_input &in, const AVInputFormat *&format, bool &fragments,
                     std::string &error);

}  // namespace brevak_tool
