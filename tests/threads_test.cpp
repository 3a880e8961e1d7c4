// SPDX-License-Identifier: MIT
// Objects that threads use at once: 16 threads, each with objects of its
// own of every form, rate and depth, fed in calls of random sizes, with
// settings checks and enumerations in between, must each see exactly what
// one thread running the same jobs alone sees: every output byte, every
// mark, every message, and their own last-error texts. Plain C++ and the
// public interface only, so that it runs on every platform (also the DLL
// under wine); CI runs it under ThreadSanitizer too.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brevak_pcm.h"

namespace {

// Each thread's messages: the host's reporter is one function for all.
thread_local std::vector<std::string> *messages = nullptr;

void record_error(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (messages != nullptr) messages->emplace_back(text);
}

brevak_function lookup(const char *name) {
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<brevak_function>(record_error);
    return nullptr;
}

struct recorder {
    out_stream base{};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(BREVAK_MAX_UNIT_BYTES);
    std::string log;  // every unit's bytes and mark
};

recorder &of(out_stream *s) { return *reinterpret_cast<recorder *>(s); }
uint8_t *get_buffer(out_stream *s, uint32_t) { return of(s).buffer.data(); }
int32_t write_unit(out_stream *s, int32_t n) {
    of(s).log.append(reinterpret_cast<const char *>(of(s).buffer.data()), static_cast<size_t>(n));
    return n;
}
uint32_t buffer_size(out_stream *) { return BREVAK_MAX_UNIT_BYTES; }
void mark(out_stream *s, int32_t, uint32_t code, void *info, uint8_t size) {
    unit_info u{};
    if (size == sizeof u) std::memcpy(&u, info, sizeof u);
    char text[64];
    std::snprintf(text, sizeof text, "|%u:%u@%lld|", code, u.size, static_cast<long long>(u.time));
    of(s).log += text;
}

struct job {
    uint32_t type, mode, rate, quantization;
    unsigned seed;
};

// Everything a job makes the host see, as text.
std::string run(const job &j) {
    std::vector<std::string> said;
    messages = &said;
    std::mt19937 rng(j.seed);
    std::string out;
    // An enumeration of a record with three problems, interleaved with the session.
    brevak_settings bad;
    brevakDefaults(&bad);
    bad.mute = 2;
    bad.emphasis = 3;
    out += std::to_string(brevakCheckFirst(lookup, &bad, 1, 44100)) + ",";

    brevak_settings s;
    brevakDefaults(&s);
    s.output_type = j.type;
    s.channel_mode = j.mode;
    s.quantization = j.quantization;
    s.sample_count = 0xFFFFFFFFu;
    audio_object *a = brevakNew(lookup, &s, nullptr, nullptr, j.rate);
    if (a == nullptr) return "refused: " + std::string(brevakGetLastErrString());
    recorder r;
    r.base.get_buffer = get_buffer;
    r.base.write = write_unit;
    r.base.buffer_size = buffer_size;
    r.base.mark = mark;
    out += std::to_string(brevakInit(a, &r.base)) + ",";
    std::vector<uint8_t> pcm(20000 + rng() % 30000);
    for (auto &b : pcm) b = static_cast<uint8_t>(rng());
    for (size_t at = 0; at < pcm.size();) {
        const size_t n = std::min<size_t>(pcm.size() - at, rng() % 5000);
        out += std::to_string(brevakPutBytes(a, pcm.data() + at, static_cast<uint32_t>(n)));
        at += n;
        if (rng() % 4 == 0) out += std::to_string(brevakCheckNext(&bad, 1, 44100)) + ",";
        if (rng() % 8 == 0) out += std::to_string(brevakCheckSettings(&bad, 0, 48000)) + brevakGetLastErrString();
    }
    out += std::to_string(brevakDone(a, 0)) + std::to_string(brevakDone(a, 0)) + brevakGetLastErrString();
    brevakFree(a);
    out += std::to_string(brevakCheckNext(&bad, 1, 44100));
    messages = nullptr;
    for (const std::string &m : said) out += "\n" + m;
    return out + "\n" + r.log;
}

std::vector<job> every_job() {
    std::vector<job> jobs;
    unsigned seed = 1;
    for (uint32_t type = 0; type <= 4; ++type)
        for (uint32_t rate : {48000u, 96000u, 192000u})
            for (uint32_t mode : {0u, 1u, 2u, 5u, 7u, 9u})
                for (uint32_t q = 0; q <= 2; ++q) {
                    if ((type == OUTPUT_BDAV && mode == 2) || (type == OUTPUT_WAV && q == 1)) continue;
                    jobs.push_back({type, mode, rate, q, seed++});
                }
    return jobs;
}

}  // namespace

int main() {
    const std::vector<job> jobs = every_job();
    std::vector<std::string> alone;
    for (const job &j : jobs) alone.push_back(run(j));

    constexpr int threads = 16;
    std::vector<std::vector<std::string>> got(threads);
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Every thread runs every job, starting at a different one.
            for (size_t k = 0; k < jobs.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(t) * 7) % jobs.size();
                if (run(jobs[i]) != alone[i]) ++failures;
            }
            // A thread's last error is its own.
            brevakInit(nullptr, nullptr);
            if (std::strncmp(brevakGetLastErrString(), "P013", 4) != 0) ++failures;
        });
    for (std::thread &th : pool) th.join();
    if (failures != 0) {
        std::fprintf(stderr, "threads test: FAILED: %d runs differ from the single thread's\n", failures.load());
        return 1;
    }
    brevakCheckSettings(nullptr, 0, 48000);
    const std::string mine = brevakGetLastErrString();
    std::thread other([] { brevakInit(nullptr, nullptr); });
    other.join();
    if (mine != brevakGetLastErrString()) {
        std::fprintf(stderr, "threads test: FAILED: another thread's call changed this thread's last error\n");
        return 1;
    }
    std::printf("threads test: %d threads x %zu jobs, each equal to one thread alone\n", threads, jobs.size());
    return 0;
}
