/* SPDX-License-Identifier: MIT */
// The subcommands' options, registered with CLI11: each fills the options
// record its command reads.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "commands/batch.h"
#include "commands/job_options.h"

namespace brevak_tool {

CLI::App *add_encode(CLI::App &app, job_options &enc, batch_options &batch);
CLI::App *add_check(CLI::App &app, job_options &chk, std::string &stream);
CLI::App *add_tone(CLI::App &app, tone_options &tone);

// Without -o, FILES are INPUT and OUTPUT; with it, inputs only.
void take_files(batch_options &batch, job_options &enc);

}  // namespace brevak_tool
