/* SPDX-License-Identifier: MIT */
// The subcommands, each returning its exit status.
#pragma once

#include "commands/job_options.h"

namespace brevak_tool {

int run_encode(const job_options &o);
int run_check(const job_options &o);
int run_tone(const tone_options &o);

}  // namespace brevak_tool
