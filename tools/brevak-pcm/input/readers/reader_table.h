/* SPDX-License-Identifier: MIT */
// The table of input readers, tried in order: the first that takes the
// input reads it. A new input format is one row here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "input/readers/reader.h"
#include "input/readers/fd_input.h"

namespace brevak_tool {

// A reader's open: a reader of the input; or null with `error` set when
// the input is this reader's but cannot be read; or null with `error`
// empty and `in` left whole when the input is not this reader's.
using open_reader_fn = std::unique_ptr<block_reader> (*)(const input_request &r,
                                                         std::unique_ptr<fd_input> &in,
                                                         std::string &error);

struct reader_row {
    const char *name;
    open_reader_fn open;
};

// The name of a reader's encoding: libavcodec's where it gave one, else
// libsndfile's.
std::string encoding_name(const stream_facts &f);

// A container's audio streams, read apart from any plan (check lists them
// where the plan failed); none for other inputs and for standard input.
std::optional<stream_origin> list_streams(const input_request &r);

// Opens the input's descriptor and the first reader that takes it.
std::unique_ptr<block_reader> open_reader(const input_request &r, std::string &error);

}  // namespace brevak_tool
