// SPDX-License-Identifier: MIT
#include "commands/batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "commands/encode.h"
#include "base/paths.h"
#include "console/messages.h"
#include "output/form_table.h"
#include "commands/job_plan.h"
#include "console/progress.h"
#include "commands/report.h"
#include "output/interrupts.h"
#include "output/output_file.h"

namespace brevak_tool {
namespace {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The output name of `input` in `dir`: its stem with the suffix of the
// form --format names (DVD by default).
std::string batch_output_name(const job_options &o, const std::string &dir, const std::string &input) {
    const tool_form *f = form_named(o.format.value_or("dvd"));
    std::string stem = std::filesystem::path(input).stem().string();
    return (std::filesystem::path(dir) / (stem + f->batch_suffix)).string();
}

// One input of the batch: its options (the shared ones with its own input
// and output) and how its run ended.
struct batch_job {
    job_options options;
    bool started = false;
    int status = 0;
    std::string report;
};

std::optional<std::string> batch_usage(const job_options &o, const batch_options &b) {
    struct stat st {};
    if (stat(b.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "-o " + b.dir + ": not a directory";
    if (!o.units.empty()) return "--units names one file; a batch (-o) writes no unit index";
    for (const std::string &in : b.inputs)
        if (in == "-") return "standard input cannot be one of a batch's inputs";
    return {};
}

// Each run checks its own names; across the runs, no output (through a
// link, say) may be another input, and the report neither.
std::optional<std::string> crossed_names(const job_options &o, const std::vector<batch_job> &jobs) {
    std::vector<file_identity> inputs;
    for (const batch_job &j : jobs) inputs.push_back(identify(j.options.input, STDIN_FILENO));
    const auto input_at = [&](const file_identity &written) -> const std::string * {
        for (size_t i = 0; i < jobs.size(); ++i)
            if (inputs[i].same_as(written)) return &jobs[i].options.input;
        return nullptr;
    };
    for (const batch_job &j : jobs)
        if (const std::string *in = input_at(identify(j.options.output, STDOUT_FILENO)))
            return j.options.output + " is the input " + *in + "; choose another folder";
    if (o.json.empty()) return {};
    if (const std::string *in = input_at(identify(o.json, STDOUT_FILENO)))
        return "--json " + output_name(o.json) + " is the input " + *in;
    const file_identity report = identify(o.json, STDOUT_FILENO);
    for (const batch_job &j : jobs)
        if (report.same_destination(identify(j.options.output, STDOUT_FILENO)))
            return "--json " + output_name(o.json) + " is the output " + j.options.output;
    return {};
}

// Every input's output name, and every usage problem of every input,
// before anything is opened for writing.
std::optional<std::string> plan_jobs(const job_options &o, const batch_options &b, std::vector<batch_job> &jobs) {
    std::map<std::string, const std::string *> taken;
    for (const std::string &in : b.inputs) {
        batch_job job{.options = o, .started = false, .status = 0, .report = {}};
        job.options.input = in;
        job.options.output = batch_output_name(o, b.dir, in);
        const auto [at, fresh] = taken.emplace(job.options.output, &in);
        if (!fresh) return *at->second + " and " + in + " would both be written to " + job.options.output;
        output_choice choice;
        if (auto problem = encode_usage(job.options, choice)) return problem;
        jobs.push_back(std::move(job));
    }
    return crossed_names(o, jobs);
}

class batch_runner {
public:
    batch_runner(std::vector<batch_job> &jobs, const batch_options &b, bool reporting)
        : jobs_(jobs), fail_fast_(b.fail_fast), reporting_(reporting) {}

    void run(unsigned workers, bool show_progress) {
        running_ = workers;
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) threads.emplace_back(&batch_runner::work, this, static_cast<int>(2 * w));
        if (show_progress) watch();
        for (std::thread &t : threads) t.join();
    }

private:
    void work(int slot) {
        while (batch_job *job = claim()) {
            job->status = run_one(*job, slot);
            release_cleanup(slot);
            release_cleanup(slot + 1);
            const std::lock_guard<std::mutex> hold(lock_);
            ++finished_;
            if (job->status != 0) ++failed_;
            changed_.notify_one();
        }
        const std::lock_guard<std::mutex> hold(lock_);
        --running_;
        changed_.notify_one();
    }

    // The next input to convert, or none (all taken, or --fail-fast after a
    // failure).
    batch_job *claim() {
        const std::lock_guard<std::mutex> hold(lock_);
        if ((fail_fast_ && failed_ > 0) || next_ >= jobs_.size()) return nullptr;
        batch_job *job = &jobs_[next_++];
        job->started = true;
        return job;
    }

    int run_one(batch_job &job, int slot) {
        try {
            encode_session session(job.options,
                                   {.slot = slot, .audio_done = &audio_us_, .report = reporting_ ? &job.report : nullptr});
            return session.run();
        } catch (const std::exception &e) {
            fail(failure_code::input, input_name(job.options.input) + ": " + e.what());
            return exit_failure;
        }
    }

    // The batch's progress line, redrawn as runs go and when one ends.
    void watch() {
        const auto start = std::chrono::steady_clock::now();
        clear_progress_first(true);
        std::unique_lock<std::mutex> hold(lock_);
        while (running_ > 0) {
            changed_.wait_for(hold, std::chrono::milliseconds(200));
            const double audio = static_cast<double>(audio_us_.load()) / 1e6;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char at[32], failed[48] = "", speed[48] = "";
            format_audio_time(at, sizeof at, audio);
            if (failed_ > 0) std::snprintf(failed, sizeof failed, ", %zu failed", failed_);
            if (secs > 0) std::snprintf(speed, sizeof speed, "  %.1fx real time", audio / secs);
            std::fprintf(stderr, "\r%zu of %zu inputs done%s, %s of audio%s\033[K", finished_, jobs_.size(), failed,
                         at, speed);
        }
        std::fputs("\r\033[K", stderr);
        clear_progress_first(false);
    }

    std::vector<batch_job> &jobs_;
    const bool fail_fast_;
    const bool reporting_;
    std::atomic<uint64_t> audio_us_{0};
    std::mutex lock_;  // guards what follows, and each job's `started`
    std::condition_variable changed_;
    size_t next_ = 0, finished_ = 0, failed_ = 0;
    unsigned running_ = 0;
};

// The last lines name what went wrong.
int tell_outcome(const job_options &o, const batch_options &b, const std::vector<batch_job> &jobs) {
    size_t failed = 0, left = 0;
    for (const batch_job &j : jobs) {
        if (!j.started) {
            ++left;
            tool_message("not converted (--fail-fast): " + j.options.input);
        } else if (j.status != 0) {
            ++failed;
            tool_message("failed: " + j.options.input);
        }
    }
    if (failed + left > 0) {
        tool_message(std::to_string(failed) + " of " + std::to_string(jobs.size()) + " inputs failed" +
                     (left > 0 ? ", " + std::to_string(left) + " not converted" : ""));
        return exit_failure;
    }
    if (!o.quiet) tool_message(b.dir + ": " + std::to_string(jobs.size()) + " inputs converted");
    return 0;
}

}  // namespace

int run_batch(const job_options &o, const batch_options &b) {
    std::vector<batch_job> jobs;
    auto problem = batch_usage(o, b);
    if (!problem) problem = plan_jobs(o, b, jobs);
    if (problem) {
        fail(failure_code::usage, *problem);
        return exit_usage;
    }
    std::string error;
    if (!o.json.empty() && !report_writable(o.json, 1, error)) {
        fail(failure_code::output, error);
        return exit_failure;
    }
    const unsigned workers = std::min<unsigned>({b.jobs.value_or(usable_cpus()), max_batch_jobs,
                                                 static_cast<unsigned>(jobs.size())});
    read_umask_now();
    batch_runner runner(jobs, b, !o.json.empty());
    runner.run(workers, !o.quiet && isatty(STDERR_FILENO) != 0);
    int status = tell_outcome(o, b, jobs);
    if (o.json.empty()) return status;
    std::vector<std::string> runs;
    for (const batch_job &j : jobs) runs.push_back(j.started ? j.report : not_started_report(j.options));
    if (write_batch_report(o.json, status, runs, error)) return status;
    fail(failure_code::output, error);
    return exit_failure;
}

}  // namespace brevak_tool
