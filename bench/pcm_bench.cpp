// SPDX-License-Identifier: MIT
// Throughput of the module against two floors, per geometry.
//
// Each iteration streams the whole input three times: through the module
// (calls of 64 KiB into a null host stream), through memcpy alone
// (unit-sized pieces into one reused unit-sized buffer), and through a''
// (per unit, the host calls the module makes on the same null stream, and
// a memcpy of the unit into the buffer that stream lends): what a module
// that only moves the bytes and talks to the host can reach. The order of
// the three rotates from one iteration to the next, so all see the same
// machine state. The ratios are floor time / module time: 1.0 means the
// module keeps up with the floor. Google Benchmark runs the repetitions of
// all geometries in one shuffled order (random interleaving), and the
// table at the end gives each geometry's medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// The same null stream as the module's, reached only through a pointer the
// compiler cannot see into, so that every call stays a real indirect call.
// The calls per unit are those of the module's writer: write, buffer_size
// and get_buffer to hand the unit over, then its mark. Units are the
// module's (one per frame or piece), and each copy moves the unit's own
// input bytes: for DVD's 20-bit layout more than the unit, since any module
// must read every byte it is given.
double time_host_floor(const geometry &g, uint8_t *host_buffer) {
    null_stream ns = make_null_stream(host_buffer, host_buffer_bytes);
    out_stream *s = &ns.base;
    benchmark::DoNotOptimize(s);
    const uint8_t *pcm = input();
    const uint32_t unit = g.unit_bytes();
    const uint32_t step = g.input_unit_bytes();
    const auto start = clock_type::now();
    uint8_t *buffer = s->get_buffer(s, s->buffer_size(s));
    unit_info info{};
    info.size = unit;
    for (size_t at = 0; at + step <= input_bytes; at += step) {
        std::memcpy(buffer, pcm + at, step);
        if (s->write(s, static_cast<int32_t>(unit)) != static_cast<int32_t>(unit)) std::abort();
        buffer = s->get_buffer(s, s->buffer_size(s));
        s->mark(s, 0, MARK_UNIT_END, &info, sizeof info);
        info.time += 45000;
    }
    return seconds_since(start);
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

// Which of the three goes first, per geometry: rotates with every iteration.
unsigned first_of[std::size(geometries)];

void module_vs_floors(benchmark::State &state, const geometry *g) {
    input();  // made before the first timing
    // Every destination page-aligned: memcpy's speed depends on where its
    // destination lies relative to the source, so all get the same place.
    const page_block host_buffer(host_buffer_bytes);
    const page_block unit(g->unit_bytes());
    benchmark::DoNotOptimize(unit.data());
    double seconds[3] = {};  // module, memcpy, a''
    unsigned &first = first_of[g - geometries];
    for (auto _ : state) {
        double m = 0;
        for (unsigned k = 0; k < 3; ++k) {
            switch ((first + k) % 3) {
            case 0: m = time_module(*g, host_buffer.data()); break;
            case 1: seconds[1] += time_memcpy(*g, unit.data()); break;
            default: seconds[2] += time_host_floor(*g, host_buffer.data()); break;
            }
        }
        first = (first + 1) % 3;
        seconds[0] += m;
        state.SetIterationTime(m);
    }
    const double bytes = static_cast<double>(input_bytes) * static_cast<double>(state.iterations());
    state.counters["ratio"] = seconds[1] / seconds[0];
    state.counters["target"] = g->target;
    state.counters["a2_ratio"] = seconds[2] / seconds[0];
    state.counters["module_GB/s"] = bytes / seconds[0] / 1e9;
    state.counters["memcpy_GB/s"] = bytes / seconds[1] / 1e9;
    state.counters["a2_GB/s"] = bytes / seconds[2] / 1e9;
    state.SetBytesProcessed(static_cast<int64_t>(input_bytes) * state.iterations());
}

constexpr double a2_goal = 0.90;  // least module / a'' throughput ratio

// Prints as usual, and keeps each geometry's median counters for the table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.aggregate_name != "median") continue;
            auto &row = medians_[r.run_name.function_name];
            for (const auto &[name, counter] : r.counters) row[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // True when every geometry that ran meets its target and the goal.
    bool print_table() const {
        bool all_met = true;
        std::printf("\n%-22s %6s %8s %8s %8s %7s %6s %7s %5s\n", "geometry", "unit", "module",
                    "memcpy", "a''", "memcpy/", "target", "a''/", "goal");
        std::printf("%-22s %6s %8s %8s %8s %7s %6s %7s %5s\n", "", "bytes", "GB/s", "GB/s", "GB/s",
                    "module", "", "module", "");
        for (const geometry &g : geometries) {
            const auto it = medians_.find(std::string("module_vs_floors/") + g.name);
            if (it == medians_.end()) continue;
            const auto value = [&](const char *name) {
                const auto c = it->second.find(name);
                return c == it->second.end() ? 0.0 : c->second;
            };
            const double ratio = value("ratio");
            const double a2_ratio = value("a2_ratio");
            const bool met = ratio >= g.target;
            const bool goal = a2_ratio >= a2_goal;
            all_met = all_met && met && goal;
            std::printf("%-22s %6u %8.2f %8.2f %8.2f %7.3f %6.2f %7.3f %5.2f%s%s\n", g.name,
                        g.unit_bytes(), value("module_GB/s"), value("memcpy_GB/s"), value("a2_GB/s"),
                        ratio, g.target, a2_ratio, a2_goal, met ? "" : "  below target",
                        goal ? "" : "  below goal");
        }
        return all_met;
    }

private:
    std::map<std::string, std::map<std::string, double>> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    for (const geometry &g : geometries)
        benchmark::RegisterBenchmark((std::string("module_vs_floors/") + g.name).c_str(),
                                     module_vs_floors, &g)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->Repetitions(9)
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
