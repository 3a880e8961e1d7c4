// SPDX-License-Identifier: MIT
#include "input/readers/raw_reader.h"

#include <sndfile.h>

#include "input/readers/byte_reader.h"
#include "base/paths.h"

namespace brevak_tool {

std::unique_ptr<block_reader> open_raw(const input_request &r, std::unique_ptr<fd_input> &in,
                                       std::string &error) {
    if (!r.raw) return nullptr;
    if (r.raw_rate == 0 || r.raw_channels == 0) {
        error = input_name(r.name) + ": raw input needs --rate and --channels";
        return nullptr;
    }
    in->forget();
    stream_facts facts;
    facts.rate = r.raw_rate;
    facts.channels = r.raw_channels;
    facts.kind = r.bits == 16 ? sample_kind::s16 : sample_kind::s24;
    facts.pcm_bits = facts.exact_bits = r.bits;
    facts.sf_subtype = r.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    if (const auto size = in->size()) {
        if (*size % facts.frame_bytes() != 0) {
            error = mid_sample(r.name, *size, facts.frame_bytes());
            return nullptr;
        }
        facts.bytes_total = *size;
        facts.frames = *size / facts.frame_bytes();
    }
    return std::make_unique<byte_reader>(std::move(in), r.name, std::nullopt, facts);
}

}  // namespace brevak_tool
