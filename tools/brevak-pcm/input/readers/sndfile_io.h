/* SPDX-License-Identifier: MIT */
// libsndfile's virtual I/O over the tool's inputs: a file or the temporary
// copy of a pipe from a starting offset, the first bytes of a pipe held in
// memory, and the copy itself. Also the length a container states, which
// libsndfile does not tell.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/readers/chan_chunk.h"
#include "input/readers/fd_input.h"
#include "input/readers/reader.h"

namespace brevak_tool {

// libsndfile reads through these, over a descriptor from a starting offset:
// the input itself, or the temporary file a pipe was spooled to.
// A chunk id libsndfile is shown otherwise than the file has it.
struct shown_id {
    int64_t at;
    char id[4];
};

// What libsndfile is shown of a RIFF-family file's ids: BW64's magic as the
// RF64 it is laid out as, and each top-level LIST chunk as JUNK. libsndfile
// 1.2.0 loops for ever in a LIST whose sub-chunks state sizes past its end
// (255 bytes of RF64 kept it at full CPU), and the tool reads nothing
// there. `read` reads the file's `size` bytes at an offset.
std::vector<shown_id> shown_ids(const read_at_fn &read, uint64_t size);

struct vio_file {
    int fd;
    sf_count_t base, size;
    std::vector<shown_id> ids = {};
};

// A vio_file's bytes at an offset from its base; none past its end.
read_at_fn file_bytes(const vio_file &v);

// The callbacks that read a vio_file.
SF_VIRTUAL_IO file_io();

// libsndfile's open is not safe on several threads at once: opens take turns.
std::mutex &sndfile_open_lock();

// The sample frames a container states; none where it states no length.
std::optional<uint64_t> stated_frames(const vio_file &v);

// Whether the first bytes of a pipe are audio libsndfile recognises (a
// header cut short counts as audio: the copy decides); false with `error`.
bool looks_like_audio(fd_input &in, const std::string &name, std::string &error);

// The pipe copied to an unlinked temporary file (at most `most` bytes after
// what it kept): the file's descriptor, or -1 with `error`.
int spool(fd_input &in, const std::string &name, std::string &error, uint64_t most);

}  // namespace brevak_tool
