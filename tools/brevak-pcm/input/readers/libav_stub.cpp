// SPDX-License-Identifier: MIT
// The container row of a build without FFmpeg's libraries: a container is
// recognised from its first bytes and refused with the way to read it.
#include "input/readers/container_magic.h"
#include "input/readers/libav_reader.h"

namespace brevak_tool {

std::unique_ptr<block_reader> open_libav(const input_request &r, std::unique_ptr<fd_input> &in,
                                         std::string &error) {
    error = container_refusal(r, *in, "this brevak-pcm reads only when built with BREVAK_WITH_LIBAV (FFmpeg's "
                                      "libraries)");
    return nullptr;
}

std::optional<stream_origin> container_streams(const input_request &, std::unique_ptr<fd_input> &) { return std::nullopt; }

}  // namespace brevak_tool
