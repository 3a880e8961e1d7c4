// SPDX-License-Identifier: MIT
// Throughput of the module against memcpy of the same bytes, per geometry.
//
// Each iteration streams the whole input once through the module (calls of
// 64 KiB into a null host stream) and once through memcpy (unit-sized
// pieces into one reused unit-sized buffer), in alternating order, so both
// see the same machine state. The ratio is memcpy time / module time: 1.0
// means the module moves PCM as fast as copying it. Repetitions run
// interleaved across geometries; the table at the end gives their medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "null_host.h"

namespace {

using namespace brevak_bench;
using clock_type = std::chrono::steady_clock;

constexpr size_t input_bytes = size_t{256} << 20;

const uint8_t *input() {
    static const auto pcm = make_pcm(input_bytes);
    return pcm.get();
}

class page_block {
public:
    explicit page_block(size_t n)
        : bytes_(static_cast<uint8_t *>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
        if (bytes_ == nullptr) std::abort();
        std::memset(bytes_, 0, n);
    }
    ~page_block() { std::free(bytes_); }
    page_block(const page_block &) = delete;
    page_block &operator=(const page_block &) = delete;
    uint8_t *data() const { return bytes_; }

private:
    uint8_t *bytes_;
};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double time_module(const geometry &g, uint8_t *host_buffer) {
    null_stream s = make_null_stream(host_buffer, host_buffer_bytes);
    const auto start = clock_type::now();
    audio_object *a = open_encoder(g, s);
    const bool ok = a != nullptr && feed(a, input(), input_bytes) && close_encoder(a);
    const double t = seconds_since(start);
    if (!ok) {
        std::fprintf(stderr, "%s: the module failed: %s\n", g.name, brevakGetLastErrString());
        std::exit(1);
    }
    return t;
}

double time_memcpy(const geometry &g, uint8_t *unit) {
    const uint8_t *pcm = input();
    const auto start = clock_type::now();
    for (size_t at = 0; at + g.unit_bytes() <= input_bytes; at += g.unit_bytes()) {
        std::memcpy(unit, pcm + at, g.unit_bytes());
        benchmark::ClobberMemory();
    }
    return seconds_since(start);
}

void module_vs_memcpy(benchmark::State &state, const geometry *g) {
    input();  // made before the first timing
    // Both destinations page-aligned: memcpy's speed depends on where its
    // destination lies relative to the source, so both get the same place.
    const page_block host_buffer(host_buffer_bytes);
    const page_block unit(g->unit_bytes());
    benchmark::DoNotOptimize(unit.data());
    double module_s = 0;
    double memcpy_s = 0;
    bool module_first = true;
    for (auto _ : state) {
        double m;
        if (module_first) {
            m = time_module(*g, host_buffer.data());
            memcpy_s += time_memcpy(*g, unit.data());
        } else {
            memcpy_s += time_memcpy(*g, unit.data());
            m = time_module(*g, host_buffer.data());
        }
        module_first = !module_first;
        module_s += m;
        state.SetIterationTime(m);
    }
    const double bytes = static_cast<double>(input_bytes) * static_cast<double>(state.iterations());
    state.counters["ratio"] = memcpy_s / module_s;
    state.counters["target"] = g->target;
    state.counters["module_GB/s"] = bytes / module_s / 1e9;
    state.counters["memcpy_GB/s"] = bytes / memcpy_s / 1e9;
    state.SetBytesProcessed(static_cast<int64_t>(input_bytes) * state.iterations());
}

// Prints as usual, and keeps each geometry's median ratio for the table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.aggregate_name != "median") continue;
            const auto it = r.counters.find("ratio");
            if (it != r.counters.end()) medians_[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // True when every geometry that ran meets its target.
    bool print_table() const {
        bool all_met = true;
        std::printf("\n%-22s %11s %8s %8s\n", "geometry", "unit bytes", "ratio", "target");
        for (const geometry &g : geometries) {
            const auto it = medians_.find(std::string("module_vs_memcpy/") + g.name);
            if (it == medians_.end()) continue;
            const bool met = it->second >= g.target;
            all_met = all_met && met;
            std::printf("%-22s %11u %8.3f %8.2f%s\n", g.name, g.unit_bytes(), it->second, g.target,
                        met ? "" : "  below target");
        }
        return all_met;
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    for (const geometry &g : geometries)
        benchmark::RegisterBenchmark((std::string("module_vs_memcpy/") + g.name).c_str(),
                                     module_vs_memcpy, &g)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);

    // Interleaved repetitions by default; flags given on the command line win.
    std::vector<char *> args{argv[0]};
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.print_table() ? 0 : 2;
}
