// SPDX-License-Identifier: MIT
#include "input/stages/decoder.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace brevak_tool {
namespace {

inline float sample_at(const uint8_t *p, sample_kind k) {
    switch (k) {
    case sample_kind::s16: return static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) * (1.0f / 32768);
    case sample_kind::s24: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                               static_cast<uint32_t>(p[1]) << 16 |
                                               static_cast<uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608);
    }
    case sample_kind::s32: {
        const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
    }
    case sample_kind::f32: {
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return std::bit_cast<float>(u);
    }
    case sample_kind::f64: {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
        return static_cast<float>(std::bit_cast<double>(u));
    }
    }
    return 0;
}

template <sample_kind k> void decode_as(const uint8_t *in, size_t n, float *out) {
    for (size_t i = 0; i < n; ++i, in += kind_bytes(k)) out[i] = sample_at(in, k);
}

}  // namespace

long decoder::next(const float **data) {
    const uint8_t *in = nullptr;
    const long n = reader_.next(&in);
    if (n < 0) {
        error = reader_.error;
        return -1;
    }
    const size_t frames = static_cast<size_t>(n) / reader_.facts.frame_bytes();
    const size_t values = frames * reader_.facts.channels;
    floats_.resize(values);
    switch (reader_.facts.kind) {
    case sample_kind::s16: decode_as<sample_kind::s16>(in, values, floats_.data()); break;
    case sample_kind::s24: decode_as<sample_kind::s24>(in, values, floats_.data()); break;
    case sample_kind::s32: decode_as<sample_kind::s32>(in, values, floats_.data()); break;
    case sample_kind::f32: decode_as<sample_kind::f32>(in, values, floats_.data()); break;
    case sample_kind::f64: decode_as<sample_kind::f64>(in, values, floats_.data()); break;
    }
    if (reader_.facts.kind == sample_kind::f32 || reader_.facts.kind == sample_kind::f64)
        for (float &v : floats_)
            if (!std::isfinite(v)) {
                v = 0;
                ++nonfinite_;
            }
    *data = floats_.data();
    return static_cast<long>(frames);
}

}  // namespace brevak_tool
