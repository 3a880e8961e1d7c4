// SPDX-License-Identifier: MIT
// The plainest possible host, linked against the module: hands it a whole
// raw PCM file in one call and writes out what it delivers, plus one line
// per unit-end mark. The tool's output must be the same.
//   reference_host FORMAT RATE CHANNEL_MODE SAMPLE_COUNT PCM_IN OUT MARKS [QUANTIZATION]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevak_pcm.h"

namespace {

// Sends a whole PCM file through the module in one brevakPutBytes call and holds the result in
// memory until the object is freed. The callbacks find their recording_stream from the out_stream
// pointer: get_buffer lends buffer, write_bytes appends its contents to bytes, and mark prints a
// line for the unit that just ended. Once an object exists, the output file is written even if a
// later call fails; only the exit status tells.
struct recording_stream {
    out_stream base{};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(BREVAK_MAX_UNIT_BYTES);
    std::vector<uint8_t> bytes;
    std::FILE *marks = nullptr;
    size_t unit_start = 0;
};

// base must stay the first member, because its address is taken for that of the whole record.
recording_stream &self(out_stream *s) { return *reinterpret_cast<recording_stream *>(s); }

uint8_t *get_buffer(out_stream *s, uint32_t size) {
    return size <= self(s).buffer.size() ? self(s).buffer.data() : nullptr;
}

int32_t write_bytes(out_stream *s, int32_t count) {
    auto &r = self(s);
    // buffer is never resized, so the pointer lent by get_buffer stays valid from call to call.
    r.bytes.insert(r.bytes.end(), r.buffer.begin(), r.buffer.begin() + count);
    return count;
}

uint32_t buffer_size(out_stream *s) { return static_cast<uint32_t>(self(s).buffer.size()); }

void mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t) {
    auto &r = self(s);
    if (code != MARK_UNIT_END) return;
    unit_info u;
    std::memcpy(&u, info, sizeof u);
    // The fields are the unit's offset, the bytes really written, the size the module reports and
    // its time. A 4-byte DVD header gives 0,4,4,-1 and the 320-byte frame after it 4,320,320,0.
    std::fprintf(r.marks, "%zu,%zu,%u,%lld\n", r.unit_start, r.bytes.size() - r.unit_start, u.size,
                 static_cast<long long>(u.time));
    r.unit_start = r.bytes.size();
}

// Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal; text without a number gives
// 0.
uint32_t number(const char *s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: reference_host FORMAT RATE MODE COUNT IN OUT MARKS [QUANTIZATION]\n");
        return 2;
    }
    std::ifstream in(argv[5], std::ios::binary);
    const std::vector<char> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    brevak_settings s{};
    // The defaults go in first, so that settings the command line does not name keep them.
    brevakDefaults(&s);
    s.output_type = number(argv[1]);
    s.channel_mode = number(argv[3]);
    s.sample_count = number(argv[4]);
    if (argc == 9) s.quantization = number(argv[8]);

    recording_stream r;
    r.base.get_buffer = &get_buffer;
    r.base.write = &write_bytes;
    r.base.buffer_size = &buffer_size;
    r.base.mark = &mark;
    r.marks = std::fopen(argv[7], "w");
    if (r.marks == nullptr) return 1;

    audio_object *o = brevakNew(nullptr, &s, nullptr, nullptr, number(argv[2]));
    if (o == nullptr) {
        std::fprintf(stderr, "%s\n", brevakGetLastErrString());
        return 1;
    }
    int rc = brevakInit(o, &r.base);
    if (rc == BREVAK_OK) rc = brevakPutBytes(o, pcm.data(), static_cast<uint32_t>(pcm.size()));
    // Called even when an earlier step failed; a failure here changes only rc, and the object is
    // still freed.
    if (brevakDone(o, 0) != BREVAK_OK) rc = 1;
    brevakFree(o);
    std::fclose(r.marks);

    std::ofstream out(argv[6], std::ios::binary);
    out.write(reinterpret_cast<const char *>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
    return rc == BREVAK_OK && out ? 0 : 1;
}
