// SPDX-License-Identifier: MIT
#include "input/stages/quantizer_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brevak_tool {

long quantizer_stage::next(const uint8_t **data) {
    const float *in = nullptr;
    const long frames = in_.next(&in);
    if (frames <= 0) {
        if (frames < 0) error = in_.error;
        return frames;
    }
    if (gain_ != 1.0f) {
        const size_t n = static_cast<size_t>(frames) * in_channels_;
        gained_.resize(n);
        for (size_t i = 0; i < n; ++i) gained_[i] = in[i] * gain_;
        in = gained_.data();
    }
    reduce(in, static_cast<size_t>(frames));
    *data = out_.data();
    return static_cast<long>(static_cast<size_t>(frames) * plan_.from.size() * bytes_);
}

void quantizer_stage::reduce(const float *in, size_t frames) {
    const size_t in_ch = in_channels_, out_ch = plan_.from.size();
    out_.resize(frames * out_ch * bytes_);
    uint8_t *o = out_.data();
    const int shift = bits_ == 20 ? 4 : 0;
    // A local copy keeps the random state in registers: stores through the
    // byte pointer could otherwise alias it.
    quantizer q = quant_;
    if (bytes_ == 2 && plan_.identity(static_cast<uint32_t>(in_ch))) {
        for (size_t i = 0; i < frames * in_ch; ++i, o += 2) {
            const auto v = static_cast<uint32_t>(q(in[i]));
            o[0] = static_cast<uint8_t>(v);
            o[1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (size_t f = 0; f < frames; ++f, in += in_ch)
            for (size_t c = 0; c < out_ch; ++c) {
                const int from = plan_.from[c];
                const auto v = static_cast<uint32_t>(from < 0 ? 0 : q(in[from]) * (1 << shift));
                *o++ = static_cast<uint8_t>(v);
                *o++ = static_cast<uint8_t>(v >> 8);
                if (bytes_ == 3) *o++ = static_cast<uint8_t>(v >> 16);
            }
    }
    quant_ = q;
}

}  // namespace brevak_tool
