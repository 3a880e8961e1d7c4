// SPDX-License-Identifier: MIT
// brevak-pcm: a command-line host for the brevak_pcm module. It loads the
// module at run time, as an authoring application does, and turns audio
// files into DVD LPCM, BDAV LPCM or WAV through it.
//
// This file is the dispatch only; the folders beside it are the layers,
// lowest first: base/, console/, audio/, module/, input/ (readers/,
// stages/), output/, commands/, cli/ (layers.txt says which may include
// which).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "base/paths.h"
#include "cli/arguments.h"
#include "cli/subcommands.h"
#include "cli/numbers.h"
#include "commands/batch.h"
#include "commands/commands.h"
#include "console/messages.h"

namespace brevak_tool {
namespace {

// A closed standard descriptor would be taken by the first file opened,
// and reading "standard input" would read the output: /dev/null goes there.
bool cover_closed_descriptors() {
    // Must go upwards: open() returns the lowest free descriptor, so it returns `fd` only when all
    // those below are already taken. With 0 and 2 closed, the first open gives 0 and the second
    // gives 2.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Once /dev/null is open here, fcntl no longer shows that the descriptor had been
            // closed, so that is recorded now.
            mark_closed_descriptor(fd);
            // Reading descriptor 0 then gives end of file at once, and what is written to 1 or 2
            // is dropped.
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
        }
    return true;
}

}  // namespace
}  // namespace brevak_tool

// Builds the parser, parses, then runs one command. What goes wrong in the first try block is a
// usage error (exit_usage); an exception from the command itself is a failed run (exit_failure).
int main(int argc, char **argv) {
    using namespace brevak_tool;
    // Comes before anything that could open a file or print.
    if (!cover_closed_descriptors()) return exit_failure;
    CLI::App app{"brevak-pcm: encode audio to DVD LPCM, BDAV LPCM or WAV with the brevak_pcm module",
                 "brevak-pcm"};
    app.set_version_flag("--version", "brevak-pcm " BREVAK_VERSION);
    app.require_subcommand(1);
    // Lets --module also stand after the subcommand. Subcommands copy this setting and the failure
    // message from `app` when they are created, so both are set before add_encode, add_check and
    // add_tone.
    app.fallthrough();
    app.failure_message(usage_failure);
    std::string module_path;
    app.add_option("--module", module_path,
                   "The brevak_pcm library to load (default: the one built or installed beside this program)");
    // These are declared ahead of the add_ calls and outlive the parse, because the options write
    // into them by reference.
    job_options enc, chk;
    batch_options batch;
    tone_options tone;
    std::string stream = "dvd";
    CLI::App *encode = add_encode(app, enc, batch);
    CLI::App *check = add_check(app, chk, stream);
    add_tone(app, tone);
    try {
        std::vector<std::string> args = with_default_subcommand(argc, argv);
        app.parse(args);
        // A subcommand converts to true when it was the one parsed.
        if (*check) chk.stream_type = parse_stream(stream);
        chk.first_block_only = true;
        if (*encode) take_files(batch, enc);
    } catch (const CLI::CallForHelp &e) {
        // The help and version requests derive from ParseError, so they are caught ahead of it;
        // exit() prints the text and returns 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Prints the message usage_failure makes. CLI11's own exit code is dropped in favour of
        // exit_usage.
        app.exit(e);
        return exit_usage;
    }
    try {
        // --module belongs to the program and not to a subcommand, so its value is copied into all
        // three option sets.
        enc.module_path = chk.module_path = tone.module_path = module_path;
        if (*encode) return batch.dir.empty() ? run_encode(enc) : run_batch(enc, batch);
        if (*check) return run_check(chk);
        // require_subcommand(1) leaves tone as the only command possible here.
        return run_tone(tone);
    } catch (const std::exception &e) {
        tool_message(e.what());
        return exit_failure;
    }
}
