/* SPDX-License-Identifier: MIT */
// A container's audio streams: the list check prints, and the one encode
// reads (ffmpeg's own choice unless --audio-stream or --language names
// another).
#pragma once

#include <string>
#include <vector>

#include "input/readers/reader.h"

struct AVFormatContext;
struct AVChannelLayout;

namespace brevak_tool {

// The positions of a libavutil channel layout; empty for an unspecified
// order (the count's default applies) and UNKNOWN for channels with no
// WAVE_FORMAT_EXTENSIBLE position.
channel_layout layout_of(const AVChannelLayout &l);

// Every audio stream of the container, in order.
std::vector<audio_stream_info> audio_streams(const AVFormatContext &fmt);

struct stream_pick {
    int index = -1;       // the container's stream index; -1: none, `error` says why
    uint32_t number = 0;  // among the audio streams
    std::string why, error;
};

// The stream to read: the N-th audio stream, or among those in LANG (or
// all) the one ffmpeg takes: a stream with packets first, then the default
// disposition, then the most channels, the lower index on a tie.
stream_pick pick_stream(const AVFormatContext &fmt, const std::vector<audio_stream_info> &streams,
                        const input_request &r);

}  // namespace brevak_tool
