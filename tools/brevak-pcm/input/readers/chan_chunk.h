/* SPDX-License-Identifier: MIT */
// The layout an AIFF or CAF file states in its CHAN / chan chunk (a
// CoreAudio channel layout: a tag, a bitmap or one label per channel),
// read by the tool itself: libsndfile hands back an empty map, and reports
// success, when the chunk comes before COMM, as ffmpeg writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/channel_layouts.h"

namespace brevak_tool {

// What a file says of its channels' positions: nothing, a layout, or one
// the tool cannot read (never to be replaced by the default).
struct stated_layout {
    enum class kind { none, layout, unreadable };
    kind what = kind::none;
    channel_layout layout;
    std::string why;  // unreadable: what the file states
};

// Reads `n` bytes at offset `at` of the file; false past its end.
using read_at_fn = std::function<bool(uint64_t at, uint8_t *out, size_t n)>;

// The layout of a CoreAudio AudioChannelLayout (big-endian, as both
// chunks hold it) for `channels` channels.
stated_layout chan_layout(const uint8_t *body, size_t size, uint32_t channels);

// The layout an AIFF, AIFF-C or CAF file states; none for other files
// and for files without the chunk.
stated_layout aiff_caf_layout(const read_at_fn &read, uint32_t channels);

}  // namespace brevak_tool
