/* SPDX-License-Identifier: MIT */
// Containers and codecs through FFmpeg's libraries: Matroska, MOV and MP4,
// MPEG transport and program streams (M2TS, VOB), MXF, and the elementary
// streams of discs (AC-3, DTS, TrueHD), with every codec libavcodec
// decodes. Without BREVAK_WITH_LIBAV the row only recognises a container
// and says how to read it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "input/readers/fd_input.h"
#include "input/readers/reader.h"

namespace brevak_tool {

// The readers' row: a container this reader takes; not this reader's
// (null, error empty, `in` kept whole) for the formats libsndfile, the WAV
// parser or libmpg123 read.
std::unique_ptr<block_reader> open_libav(const input_request &r, std::unique_ptr<fd_input> &in,
                                         std::string &error);

// A container's audio streams and the one the request would read, for
// check's listing where the plan failed; none for other inputs.
std::optional<stream_origin> container_streams(const input_request &r, std::unique_ptr<fd_input> &in);

}  // namespace brevak_tool
