// SPDX-License-Identifier: MIT
#include "input/readers/libav_probe.h"
#include "libav/libav_api.h"


#include <algorithm>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "brevak/byte_order.h"

namespace brevak_tool {
namespace {

const libav_api &av() { return *libav(); }

using brevak::bytes::be32;

// libavformat's demuxers this reader takes: containers, and the
// elementary streams of discs. WAV, AIFF, CAF, FLAC, Ogg and MPEG audio
// stay with the readers that read them well.
constexpr const char *taken[] = {"matroska", "mov", "mpegts", "mpeg", "mxf", "avi", "ac3", "eac3",
                                 "dts",      "dtshd", "truehd", "mlp", "aac", "wv"};

bool is_taken(const char *names) {
    // A demuxer's names are a comma-separated list ("mov,mp4,m4a,...").
    const std::string list = std::string(",") + names + ",";
    for (const char *t : taken)
        if (list.find(std::string(",") + t + ",") != std::string::npos) return true;
    return false;
}

constexpr size_t probe_bytes = 128 << 10;

// The first bytes, read (and kept) as far as `n` or the end.
void fill(fd_input &in, size_t n) {
    uint8_t buf[4096];
    while (in.prefix().size() < n) {
        const long got = in.read(buf, std::min(sizeof buf, n - in.prefix().size()));
        if (got <= 0) return;
    }
}

// An MP4 or MOV whose index (moov) comes after its samples (mdat) cannot
// be read from a pipe until the whole pipe has been read, and then fails:
// found from the top-level boxes in the first bytes.
bool index_at_end(const std::vector<uint8_t> &b) {
    uint64_t at = 0;
    while (at + 8 <= b.size()) {
        uint64_t size = be32(b.data() + at);
        const uint8_t *type = b.data() + at + 4;
        if (std::memcmp(type, "moov", 4) == 0) return false;
        if (std::memcmp(type, "mdat", 4) == 0) return true;
        if (size == 1 && at + 16 <= b.size()) size = uint64_t{be32(b.data() + at + 8)} << 32 | be32(b.data() + at + 12);
        if (size < 8) return false;
        at += size;
    }
    return false;
}

// Whether an MP4's moov, in the first bytes, holds an mvex box: a
// fragmented file, whose moov states only the length of its first
// fragments when read from a pipe.
bool fragmented(const std::vector<uint8_t> &b) {
    uint64_t at = 0;
    while (at + 8 <= b.size()) {
        const uint64_t size = be32(b.data() + at);
        if (std::memcmp(b.data() + at + 4, "moov", 4) == 0) {
            const uint64_t end = std::min<uint64_t>(at + size, b.size());
            for (uint64_t c = at + 8; c + 8 <= end;) {
                if (std::memcmp(b.data() + c + 4, "mvex", 4) == 0) return true;
                const uint64_t child = be32(b.data() + c);
                if (child < 8) return false;
                c += child;
            }
            return false;
        }
        if (size < 8) return false;
        at += size;
    }
    return false;
}

}  // namespace

bool probe_container(const input_request &r, fd_input &in, const AVInputFormat *&format, bool &fragments,
                     std::string &error) {
    if (!in.holes().empty()) return false;
    fill(in, probe_bytes);
    const std::vector<uint8_t> &kept = in.prefix();
    if (kept.empty()) return false;
    std::vector<uint8_t> buf(kept.size() + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(buf.data(), kept.data(), kept.size());
    AVProbeData pd{};
    const std::string file = r.name == "-" ? "" : r.name;
    pd.filename = file.c_str();
    pd.buf = buf.data();
    pd.buf_size = static_cast<int>(kept.size());
    int score = 0;
    const AVInputFormat *f = av().av_probe_input_format3(&pd, 1, &score);
    if (f == nullptr || score <= AVPROBE_SCORE_MAX / 4 || !is_taken(f->name)) return false;
    if (!in.seekable() && std::string(f->name).find("mp4") != std::string::npos && index_at_end(kept)) {
        error = input_name(r.name) + ": an MP4 or MOV whose index is at its end: from a pipe it cannot be read "
                                     "before all of it has come (give the file's name instead, or remux it "
                                     "with ffmpeg -c copy -movflags +faststart)";
        return false;
    }
    format = f;
    fragments = std::string(f->name).find("mp4") != std::string::npos && fragmented(kept);
    return true;
}

}  // namespace brevak_tool
