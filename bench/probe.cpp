// SPDX-License-Identifier: MIT
// Runs one geometry over an input of a given size, for instruction counts:
// bench/callgrind collects only inside brevak_probe_feed, so making the
// input and the encoder's set-up and close are not counted.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "null_host.h"

using namespace brevak_bench;

extern "C" __attribute__((noinline)) int brevak_probe_feed(audio_object *a, const uint8_t *pcm,
                                                          size_t n) {
    return feed(a, pcm, n) ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GEOMETRY MIB\n", argv[0]);
        return 2;
    }
    const geometry *g = nullptr;
    for (const geometry &candidate : geometries)
        if (std::strcmp(candidate.name, argv[1]) == 0) g = &candidate;
    if (g == nullptr) {
        std::fprintf(stderr, "unknown geometry %s\n", argv[1]);
        return 2;
    }
    const size_t n = std::strtoul(argv[2], nullptr, 10) << 20;
    const auto pcm = make_pcm(n);
    static uint8_t host_buffer[host_buffer_bytes];
    null_stream s = make_null_stream(host_buffer, host_buffer_bytes);
    audio_object *a = open_encoder(*g, s);
    if (a == nullptr || brevak_probe_feed(a, pcm.get(), n) != 0 || !close_encoder(a)) {
        std::fprintf(stderr, "%s: the module failed: %s\n", g->name, brevakGetLastErrString());
        return 1;
    }
    return 0;
}
