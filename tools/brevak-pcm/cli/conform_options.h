/* SPDX-License-Identifier: MIT */
// The options that conform the audio to the picture: --speed, --delay,
// --trim, --duration, --remix, --channels-from, --normalize and
// --true-peak. A value that cannot be right at any rate is a usage error
// here; what depends on the input is refused when it is opened.
#pragma once

#include <CLI/CLI.hpp>

#include "commands/job_options.h"

namespace brevak_tool {

// Registers them on encode or check; --gain must be registered already.
void add_conform_options(CLI::App *cmd, job_options &o);

}  // namespace brevak_tool
