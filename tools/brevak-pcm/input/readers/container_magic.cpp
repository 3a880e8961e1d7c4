// SPDX-License-Identifier: MIT
#include "input/readers/container_magic.h"

#include <cstring>

#include "base/paths.h"

namespace brevak_tool {
namespace {

bool box_type(const uint8_t *p) {
    for (const char *t : {"ftyp", "moov", "mdat", "free", "wide", "skip"})
        if (std::memcmp(p + 4, t, 4) == 0) return true;
    return false;
}

}  // namespace

const char *container_of(const std::vector<uint8_t> &b) {
    const uint8_t *p = b.data();
    const size_t n = b.size();
    if (n >= 4 && std::memcmp(p, "\x1A\x45\xDF\xA3", 4) == 0) return "a Matroska file";
    if (n >= 8 && box_type(p)) return "an MP4 or MOV file";
    if (n >= 377 && p[0] == 0x47 && p[188] == 0x47 && p[376] == 0x47) return "an MPEG transport stream";
    if (n >= 389 && p[4] == 0x47 && p[196] == 0x47 && p[388] == 0x47) return "an M2TS stream";
    if (n >= 4 && std::memcmp(p, "\x00\x00\x01\xBA", 4) == 0) return "an MPEG program stream (VOB)";
    if (n >= 4 && std::memcmp(p, "\x06\x0E\x2B\x34", 4) == 0) return "an MXF file";
    if (n >= 2 && p[0] == 0x0B && p[1] == 0x77) return "an AC-3 stream";
    if (n >= 4 && std::memcmp(p, "\x7F\xFE\x80\x01", 4) == 0) return "a DTS stream";
    if (n >= 8 && std::memcmp(p + 4, "\xF8\x72\x6F", 3) == 0 && (p[7] == 0xBA || p[7] == 0xBB))
        return "a TrueHD or MLP stream";
    return nullptr;
}

std::string container_refusal(const input_request &r, fd_input &in, const std::string &why) {
    uint8_t buf[512];
    while (in.prefix().size() < sizeof buf) {
        const long got = in.read(buf, sizeof buf - in.prefix().size());
        if (got <= 0) break;
    }
    const char *what = in.holes().empty() ? container_of(in.prefix()) : nullptr;
    if (what == nullptr) return {};
    return input_name(r.name) + ": " + what + ", which " + why + "; meanwhile: ffmpeg -i " + r.name +
           " -f wav - | brevak-pcm encode - OUT";
}

}  // namespace brevak_tool
