/* SPDX-License-Identifier: MIT */
// FFmpeg's libraries, opened with dlopen the first time a container is met
// or an M2TS is written: linked, libavcodec brought some 130 shared
// libraries (its codecs' own) into every run, 24 MB at the start of a WAV's
// encode.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace brevak_tool {

// The functions the container reader and the M2TS writer call, by name.
#define BREVAK_LIBAV_FUNCTIONS(X)                                                                       \
    X(av_channel_layout_channel_from_index) X(av_dict_get) X(av_frame_alloc) X(av_frame_free)          \
    X(av_frame_unref) X(av_free) X(av_freep) X(av_get_bytes_per_sample) X(av_get_packed_sample_fmt)    \
    X(av_get_sample_fmt_name) X(av_log_set_level) X(av_malloc) X(av_packet_alloc) X(av_packet_free)    \
    X(av_packet_unref) X(av_probe_input_format3) X(av_read_frame) X(av_rescale_q)                       \
    X(av_sample_fmt_is_planar) X(av_strerror) X(avcodec_alloc_context3) X(avcodec_descriptor_get)      \
    X(avcodec_find_decoder) X(avcodec_free_context) X(avcodec_get_name) X(avcodec_open2)               \
    X(avcodec_parameters_to_context) X(avcodec_profile_name) X(avcodec_receive_frame)                  \
    X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_close_input)                          \
    X(avformat_find_stream_info) X(avformat_open_input) X(avio_alloc_context) X(avio_context_free)     \
    X(avio_feof) X(avformat_alloc_output_context2) X(avformat_new_stream) X(avformat_write_header)      \
    X(avformat_free_context) X(av_write_frame) X(av_write_trailer) X(av_new_packet) X(av_dict_set)     \
    X(av_dict_free) X(av_channel_layout_default) X(avio_flush) X(av_max_alloc)

struct libav_api {
#define BREVAK_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
    BREVAK_LIBAV_FUNCTIONS(BREVAK_LIBAV_POINTER)
#undef BREVAK_LIBAV_POINTER
};

// The most FFmpeg's libraries allocate at once. A film's tables and
// packets need a few MB; a container of a few hundred bytes can state
// tables of gigabytes, which its demuxer would allocate before it reads
// one packet.
inline constexpr size_t libav_largest_allocation = size_t{256} << 20;

// The libraries the build was made against (their major versions), loaded
// once; null where they cannot be, with the reason in `why`.
const libav_api *libav(std::string *why = nullptr);

}  // namespace brevak_tool
