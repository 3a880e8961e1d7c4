/* SPDX-License-Identifier: MIT */
// The command line around the subcommands: encode as the default one, and
// CLI11's errors in the tool's voice.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace brevak_tool {

// `brevak-pcm [encode options] IN OUT` is `brevak-pcm encode ...`, as with
// sox: after --module, anything but a subcommand, --help and --version
// starts encode's arguments.
std::vector<std::string> with_default_subcommand(int argc, char **argv);

// CLI11's own errors, in the tool's voice, with where to read more.
std::string usage_failure(const CLI::App *app, const CLI::Error &e);

}  // namespace brevak_tool
