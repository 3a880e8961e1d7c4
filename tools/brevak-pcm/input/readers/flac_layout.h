/* SPDX-License-Identifier: MIT */
// The layout of a native FLAC file, which libsndfile does not tell: the
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK Vorbis comment where there is one
// (ffmpeg and flac write it for a layout other than FLAC's own), else
// FLAC's own order for the count.
#pragma once

#include <cstdint>

#include "input/readers/chan_chunk.h"

namespace brevak_tool {

// FLAC's own layout for a count: mono, stereo, L R C, quad, 5.0(side),
// 5.1(side), 6.1, 7.1 (as ffmpeg and flac -d read a file without a mask).
channel_layout flac_default_layout(uint32_t channels);

// The layout a FLAC file (from its "fLaC" marker, after an ID3v2 tag if
// any) states or has by default; none for other files.
stated_layout flac_layout(const read_at_fn &read, uint32_t channels);

}  // namespace brevak_tool
