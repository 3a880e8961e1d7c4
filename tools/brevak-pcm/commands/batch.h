/* SPDX-License-Identifier: MIT */
// encode IN... -o DIR: many inputs, each converted as a single run would
// convert it, several at once on their own threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/job_options.h"

namespace brevak_tool {

// At most this many runs at once: each takes two cleanup slots.
inline constexpr unsigned max_batch_jobs = 64;

struct batch_options {
    std::vector<std::string> inputs;
    std::string dir;                // -o: where the outputs go
    std::optional<unsigned> jobs;   // -j (default: the CPUs this process may use)
    bool fail_fast = false;         // start no further input after a failure
};

// The whole batch: its exit status (0: every input converted; 1: some
// failed; 2: a usage problem, found before anything is written). `o` holds
// the options every input shares.
int run_batch(const job_options &o, const batch_options &b);

}  // namespace brevak_tool
