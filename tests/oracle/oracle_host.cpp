// SPDX-License-Identifier: MIT
// A host linked against the module for the oracle tests: reads PCM from a
// file or standard input and writes everything the module delivers, unit
// after unit, for any geometry.
//   oracle_host --type dvd|bdav|wav|wavx|w64 --rate R --mode M [--quant Q]
//               [--no-header] [--sample-count N] [--mask M]
//               [--split N | --split-seed S] [IN|-] [OUT|-]
// Exit status: 0 success, 3 the module refused the settings (its message on
// standard error), 1 any other failure, 2 usage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "brevak_pcm.h"

namespace {

struct recording_stream {
    out_stream base{};
    // A buffer of the largest unit of any form, as the header declares it.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(BREVAK_MAX_UNIT_BYTES);
    std::vector<uint8_t> bytes;
    size_t unit_start = 0;
    size_t units = 0;
    size_t header_bytes = 0;  // size of the first unit, the LPCM header
    bool framed = true;       // LPCM: every mark names its unit's size
    bool failed = false;
};

recording_stream &self(out_stream *s) { return *reinterpret_cast<recording_stream *>(s); }

uint8_t *get_buffer(out_stream *s, uint32_t size) {
    return size <= self(s).buffer.size() ? self(s).buffer.data() : nullptr;
}

int32_t write_bytes(out_stream *s, int32_t count) {
    auto &r = self(s);
    if (count < 0 || static_cast<size_t>(count) > r.buffer.size()) {
        r.failed = true;
        return -1;
    }
    r.bytes.insert(r.bytes.end(), r.buffer.begin(), r.buffer.begin() + count);
    return count;
}

uint32_t buffer_size(out_stream *s) { return static_cast<uint32_t>(self(s).buffer.size()); }

// Every unit must arrive whole before its mark, with the size the mark names.
void mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t info_size) {
    auto &r = self(s);
    if (code != MARK_UNIT_END || info_size != sizeof(unit_info)) {
        r.failed = true;
        return;
    }
    unit_info u;
    std::memcpy(&u, info, sizeof u);
    const size_t got = r.bytes.size() - r.unit_start;
    // A WAV piece's mark counts the bytes of the call still to come, this piece included.
    if (r.framed ? u.size != got : u.size < got) {
        std::fprintf(stderr, "unit %zu: mark says %u bytes, %zu arrived\n", r.units, u.size, got);
        r.failed = true;
    }
    if (r.units == 0) r.header_bytes = got;
    r.unit_start = r.bytes.size();
    ++r.units;
}

bool read_all(const char *path, std::vector<uint8_t> &out) {
    std::FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    if (f != stdin) std::fclose(f);
    return ok;
}

bool write_all(const char *path, const uint8_t *data, size_t n) {
    std::FILE *f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data, 1, n, f) == n;
    ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    return ok;
}

int usage() {
    std::fprintf(stderr,
                 "usage: oracle_host --type dvd|bdav|wav --rate R --mode M [--quant Q] [--no-header]\n"
                 "                   [--sample-count N] [--split N | --split-seed S] [IN|-] [OUT|-]\n");
    return 2;
}

bool number(const char *s, uint32_t &out) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (end == s || *end != '\0' || v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

uint32_t channels_of(uint32_t mode) { return mode <= 7 ? mode + 1 : 2; }  // 0-7: 1-8 channels, 9: 2

// --mask: the host answers "channel_mask" with it, and nothing else.
uint32_t host_mask = 0;
bool have_mask = false;
uint32_t answer_mask() { return host_mask; }
brevak_function mask_lookup(const char *name) {
    return std::strcmp(name, "channel_mask") == 0 ? reinterpret_cast<brevak_function>(answer_mask) : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t type = OUTPUT_DVD, rate = 48000, mode = 1, quant = 0, split = 0, seed = 0;
    uint32_t sample_count = 0;
    bool have_count = false, no_header = false, have_seed = false;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--no-header") {
            no_header = true;
        } else if (a == "--type" && has_value) {
            const std::string_view t = argv[++i];
            if (t == "dvd") type = OUTPUT_DVD;
            else if (t == "bdav") type = OUTPUT_BDAV;
            else if (t == "wav") type = OUTPUT_WAV;
            else if (t == "wavx") type = OUTPUT_WAV_EXTENSIBLE;
            else if (t == "w64") type = OUTPUT_WAVE64;
            else return usage();
        } else if ((a == "--rate" || a == "--mode" || a == "--quant" || a == "--split" ||
                    a == "--split-seed" || a == "--sample-count" || a == "--mask") && has_value) {
            uint32_t v;
            if (!number(argv[++i], v)) return usage();
            if (a == "--rate") rate = v;
            else if (a == "--mode") mode = v;
            else if (a == "--quant") quant = v;
            else if (a == "--split") split = v;
            else if (a == "--split-seed") seed = v, have_seed = true;
            else if (a == "--mask") host_mask = v, have_mask = true;
            else sample_count = v, have_count = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() > 2) return usage();
    const char *in_path = paths.size() > 0 ? paths[0] : "-";
    const char *out_path = paths.size() > 1 ? paths[1] : "-";

    std::vector<uint8_t> pcm;
    if (!read_all(in_path, pcm)) {
        std::fprintf(stderr, "oracle_host: cannot read %s\n", in_path);
        return 1;
    }

    brevak_settings s{};
    brevakDefaults(&s);
    s.output_type = type;
    s.channel_mode = mode;
    s.quantization = quant;
    const size_t sample_frame_bytes = channels_of(mode) * (quant == 0 ? 2u : 3u);
    s.sample_count = have_count ? sample_count : static_cast<uint32_t>(pcm.size() / sample_frame_bytes);

    audio_object *o = brevakNew(have_mask ? mask_lookup : nullptr, &s, nullptr, nullptr, rate);
    if (o == nullptr) {
        std::fprintf(stderr, "%s\n", brevakGetLastErrString());
        return 3;
    }
    recording_stream r;
    r.base.get_buffer = &get_buffer;
    r.base.write = &write_bytes;
    r.base.buffer_size = &buffer_size;
    r.base.mark = &mark;
    r.framed = type == OUTPUT_DVD || type == OUTPUT_BDAV;
    int32_t rc = brevakInit(o, &r.base);

    // Calls of a fixed size, of random sizes (splitting samples anywhere), or one call.
    std::mt19937 rnd(seed);
    size_t at = 0;
    while (rc == BREVAK_OK && at < pcm.size()) {
        size_t n = pcm.size() - at;
        if (have_seed) n = std::min<size_t>(n, std::uniform_int_distribution<size_t>(0, 4000)(rnd));
        else if (split != 0) n = std::min<size_t>(n, split);
        rc = brevakPutBytes(o, pcm.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
    if (rc != BREVAK_OK) std::fprintf(stderr, "brevakPutBytes: %d %s\n", rc, brevakGetLastErrString());
    const int32_t done = brevakDone(o, 0);
    if (done != BREVAK_OK) std::fprintf(stderr, "brevakDone: %d %s\n", done, brevakGetLastErrString());
    brevakFree(o);
    if (rc != BREVAK_OK || done != BREVAK_OK || r.failed || r.unit_start != r.bytes.size()) return 1;

    const size_t skip = no_header && r.framed ? r.header_bytes : 0;
    if (!write_all(out_path, r.bytes.data() + skip, r.bytes.size() - skip)) {
        std::fprintf(stderr, "oracle_host: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}
