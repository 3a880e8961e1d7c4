// SPDX-License-Identifier: MIT
// Module throughput with 1, 2, 4, ... threads, one object each, on input
// that stays in cache (256 KiB a thread, fed again and again into a null
// stream): how close N threads come to N times one. Prints the curve and
// the load average before and after.
//   build/bench/thread_bench [MAX_THREADS] [SECONDS_PER_POINT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "null_host.h"

namespace {

using namespace brevak_bench;
using clock_type = std::chrono::steady_clock;

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a.empty() ? "unknown" : a + " " + b + " " + c;
}

// Bytes one thread moves in `seconds`, with an object of its own.
double thread_bytes(const geometry &g, double seconds, clock_type::time_point start) {
    constexpr size_t input = 256 * 1024;
    const auto pcm = make_pcm(input);
    std::vector<uint8_t> buffer(host_buffer_bytes);
    null_stream s = make_null_stream(buffer.data(), host_buffer_bytes);
    double moved = 0;
    while (std::chrono::duration<double>(clock_type::now() - start).count() < seconds) {
        audio_object *a = open_encoder(g, s);
        if (a == nullptr) std::abort();
        for (int round = 0; round < 16; ++round)
            if (!feed(a, pcm.get(), input)) std::abort();
        close_encoder(a);
        moved += 16.0 * input;
    }
    return moved;
}

double throughput(const geometry &g, unsigned threads, double seconds) {
    std::vector<double> bytes(threads);
    std::vector<std::thread> pool;
    const auto start = clock_type::now();
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { bytes[t] = thread_bytes(g, seconds, start); });
    for (auto &th : pool) th.join();
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    double total = 0;
    for (double b : bytes) total += b;
    return total / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned most = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : cores;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    const geometry &g = geometries[0];  // DVD 48 kHz stereo
    std::printf("%s, one object a thread, input in cache; %u cores; load average %s\n", g.name, cores,
                load_average().c_str());
    std::printf("%8s %10s %9s %11s\n", "threads", "GB/s", "speedup", "efficiency");
    const double one = throughput(g, 1, seconds);
    for (unsigned n = 1; n <= most; n = n < most && n * 2 > most ? most : n * 2) {
        const double r = n == 1 ? one : throughput(g, n, seconds);
        std::printf("%8u %10.2f %9.2f %11.2f\n", n, r / 1e9, r / one, r / one / n);
        if (n == most) break;
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
