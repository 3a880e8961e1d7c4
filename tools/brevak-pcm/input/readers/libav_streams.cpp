// SPDX-License-Identifier: MIT
#include "input/readers/libav_streams.h"
#include "libav/libav_api.h"


#include <strings.h>

namespace brevak_tool {
namespace {

const libav_api &av() { return *libav(); }

std::string tag(const AVStream &st, const char *key) {
    const AVDictionaryEntry *e = av().av_dict_get(st.metadata, key, nullptr, 0);
    return e != nullptr && e->value != nullptr ? e->value : "";
}

std::optional<double> seconds_of(const AVFormatContext &fmt, const AVStream &st) {
    if (st.duration > 0 && st.time_base.den != 0) return static_cast<double>(st.duration) * av_q2d(st.time_base);
    if (fmt.duration > 0) return static_cast<double>(fmt.duration) / AV_TIME_BASE;
    return std::nullopt;
}

}  // namespace

channel_layout layout_of(const AVChannelLayout &l) {
    channel_layout out;
    if (l.order != AV_CHANNEL_ORDER_NATIVE && l.order != AV_CHANNEL_ORDER_CUSTOM) return out;
    for (int c = 0; c < l.nb_channels; ++c) {
        const AVChannel ch = av().av_channel_layout_channel_from_index(&l, static_cast<unsigned>(c));
        // libavutil's first 18 channels are the mask's positions, in its order.
        out.push_back(ch >= 0 && ch < 18 ? uint32_t{1} << ch : UNKNOWN);
    }
    return out;
}

std::vector<audio_stream_info> audio_streams(const AVFormatContext &fmt) {
    std::vector<audio_stream_info> out;
    for (unsigned i = 0; i < fmt.nb_streams; ++i) {
        const AVStream &st = *fmt.streams[i];
        const AVCodecParameters &p = *st.codecpar;
        if (p.codec_type != AVMEDIA_TYPE_AUDIO) continue;
        audio_stream_info s;
        s.number = static_cast<uint32_t>(out.size());
        s.index = static_cast<int>(i);
        s.codec = av().avcodec_get_name(p.codec_id);
        s.rate = p.sample_rate > 0 ? static_cast<uint32_t>(p.sample_rate) : 0;
        s.channels = p.ch_layout.nb_channels > 0 ? static_cast<uint32_t>(p.ch_layout.nb_channels) : 0;
        if (const channel_layout l = layout_of(p.ch_layout); !l.empty()) s.layout = describe_layout(l);
        s.language = tag(st, "language");
        if (s.language == "und") s.language.clear();  // "undetermined" states none
        s.title = tag(st, "title");
        s.seconds = seconds_of(fmt, st);
        s.is_default = (st.disposition & AV_DISPOSITION_DEFAULT) != 0;
        out.push_back(std::move(s));
    }
    return out;
}

stream_pick pick_stream(const AVFormatContext &fmt, const std::vector<audio_stream_info> &streams,
                        const input_request &r) {
    stream_pick pick;
    if (streams.empty()) {
        pick.error = "it holds no audio stream";
        return pick;
    }
    const std::string count = std::to_string(streams.size()) + " audio stream" + (streams.size() == 1 ? "" : "s");
    if (r.audio.number) {
        if (*r.audio.number >= streams.size()) {
            pick.error = "--audio-stream " + std::to_string(*r.audio.number) + ": it has " + count +
                         " (--audio-stream 0 to " + std::to_string(streams.size() - 1) + "; check lists them)";
            return pick;
        }
        pick.number = *r.audio.number;
        pick.index = streams[pick.number].index;
        pick.why = "--audio-stream " + std::to_string(pick.number);
        return pick;
    }
    // fftools' rule: packets seen while probing, then the default
    // disposition, then the channel count; the first on a tie.
    long best = -1;
    std::string languages;
    for (const audio_stream_info &s : streams) {
        if (!s.language.empty() && languages.find(s.language) == std::string::npos)
            languages += (languages.empty() ? "" : ", ") + s.language;
        if (!r.audio.language.empty() && ::strcasecmp(s.language.c_str(), r.audio.language.c_str()) != 0) continue;
        const AVStream &st = *fmt.streams[s.index];
        const long score = static_cast<long>(s.channels) +
                           100000000L * ((st.event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0 ? 1 : 0) +
                           5000000L * (s.is_default ? 1 : 0);
        if (score > best) {
            best = score;
            pick.number = s.number;
            pick.index = s.index;
        }
    }
    if (pick.index < 0) {
        pick.error = "--language " + r.audio.language + ": none of its " + count + " is in it (" +
                     (languages.empty() ? std::string("none states a language") : "its languages: " + languages) +
                     "; check lists the streams)";
        return pick;
    }
    const audio_stream_info &s = streams[pick.number];
    pick.why = !r.audio.language.empty() ? "--language " + r.audio.language
               : streams.size() == 1 ? "its only audio stream"
               : s.is_default        ? "the default stream"
                                     : "no stream is the default: the one with the most channels";
    return pick;
}

}  // namespace brevak_tool
