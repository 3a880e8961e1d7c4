// SPDX-License-Identifier: MIT
#include "cli/arguments.h"

#include <algorithm>
#include <iterator>

namespace brevak_tool {

std::vector<std::string> with_default_subcommand(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    while (i < args.size() && (args[i] == "--module" || args[i].rfind("--module=", 0) == 0))
        i += args[i] == "--module" ? 2u : 1u;
    static const char *const own[] = {"encode", "check", "tone", "--help", "-h", "--version", "--help-all"};
    if (i < args.size() && std::none_of(std::begin(own), std::end(own), [&](const char *w) { return args[i] == w; }))
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), "encode");
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    return args;
}

std::string usage_failure(const CLI::App *app, const CLI::Error &e) {
    std::string where = "brevak-pcm";
    for (const CLI::App *sub : app->get_subcommands()) where += " " + sub->get_name();
    return std::string("brevak-pcm: ") + e.what() + "\nbrevak-pcm: " + where + " --help lists the options\n";
}

}  // namespace brevak_tool
