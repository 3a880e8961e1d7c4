// SPDX-License-Identifier: MIT
#include "input/readers/libav_samples.h"
#include "libav/libav_api.h"


#include <cstring>

namespace brevak_tool {
namespace {

const libav_api &av() { return *libav(); }

template <typename T> T load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void put_le(uint8_t *out, uint64_t v, unsigned bytes) {
    for (unsigned b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}

// Samples of channel `c` at frame `i`: planar formats keep a plane per
// channel, packed ones interleave.
inline const uint8_t *at(const AVFrame &f, bool planar, int c, int i, int bytes) {
    return planar ? f.extended_data[c] + static_cast<ptrdiff_t>(i) * bytes
                  : f.extended_data[0] + (static_cast<ptrdiff_t>(i) * f.ch_layout.nb_channels + c) * bytes;
}

}  // namespace

bool shape_of(int format, int raw_bits, bool lossless, sample_shape &s, std::string &why) {
    s.format = format;
    const auto packed = av().av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
    switch (packed) {
    case AV_SAMPLE_FMT_U8:
        s = {format, sample_kind::s16, lossless ? 8u : 0u, 8, true};
        return true;
    case AV_SAMPLE_FMT_S16:
        s = {format, sample_kind::s16, lossless ? 16u : 0u, 16, false};
        return true;
    case AV_SAMPLE_FMT_S32: {
        const auto bits = raw_bits > 0 && raw_bits <= 24 ? static_cast<uint32_t>(raw_bits) : 32u;
        const sample_kind k = bits <= 24 ? sample_kind::s24 : sample_kind::s32;
        s = {format, k, lossless ? bits : 0u, lossless ? bits : 0u, false};
        return true;
    }
    case AV_SAMPLE_FMT_FLT: s = {format, sample_kind::f32, 0, 0, false}; return true;
    case AV_SAMPLE_FMT_DBL: s = {format, sample_kind::f64, 0, 0, false}; return true;
    default: break;
    }
    const char *name = av().av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    why = std::string("its decoder gives samples as ") + (name != nullptr ? name : "an unknown format") +
          ", which the tool does not take";
    return false;
}

namespace {

// One kind's conversion over every sample: `put(out, in)` for each; the
// kind is a template argument so that the loop holds no branch.
template <unsigned out_bytes, typename Put>
uint32_t convert(const AVFrame &f, bool planar, int in_bytes, int from, int count, uint8_t *o, Put put) {
    const int channels = f.ch_layout.nb_channels;
    uint32_t low = 0;
    if (!planar) {
        const uint8_t *p = f.extended_data[0] + static_cast<ptrdiff_t>(from) * channels * in_bytes;
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(channels);
        for (size_t i = 0; i < n; ++i, p += in_bytes, o += out_bytes) low |= put(o, p);
        return low;
    }
    for (int i = from; i < from + count; ++i)
        for (int c = 0; c < channels; ++c, o += out_bytes) low |= put(o, at(f, true, c, i, in_bytes));
    return low;
}

}  // namespace

bool append_samples(const AVFrame &f, const sample_shape &s, int from, int count, std::vector<uint8_t> &out) {
    const auto fmt = static_cast<AVSampleFormat>(s.format);
    const bool planar = av().av_sample_fmt_is_planar(fmt) != 0;
    const int in_bytes = av().av_get_bytes_per_sample(fmt);
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(count) * static_cast<size_t>(f.ch_layout.nb_channels) * kind_bytes(s.kind));
    uint8_t *o = out.data() + start;
    uint32_t low = 0;
    if (s.unsigned8) {
        convert<2>(f, planar, in_bytes, from, count, o, [](uint8_t *d, const uint8_t *p) {
            put_le(d, static_cast<uint16_t>((p[0] - 128) * 256), 2);
            return 0u;
        });
    } else if (s.kind == sample_kind::s24) {
        low = convert<3>(f, planar, in_bytes, from, count, o, [](uint8_t *d, const uint8_t *p) {
            const auto v = load<uint32_t>(p);
            put_le(d, v >> 8, 3);
            return v & 0xFF;
        });
    } else if (s.kind == sample_kind::s16) {
        convert<2>(f, planar, in_bytes, from, count, o, [](uint8_t *d, const uint8_t *p) {
            put_le(d, load<uint16_t>(p), 2);
            return 0u;
        });
    } else if (s.kind == sample_kind::f64) {
        convert<8>(f, planar, in_bytes, from, count, o, [](uint8_t *d, const uint8_t *p) {
            put_le(d, load<uint64_t>(p), 8);
            return 0u;
        });
    } else {
        convert<4>(f, planar, in_bytes, from, count, o, [](uint8_t *d, const uint8_t *p) {
            put_le(d, load<uint32_t>(p), 4);
            return 0u;
        });
    }
    return low == 0;
}

}  // namespace brevak_tool
