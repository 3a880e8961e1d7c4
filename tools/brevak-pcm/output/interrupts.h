/* SPDX-License-Identifier: MIT */
// The signals that end the process by default, and what the tool does when
// one arrives: the registered temporary files go, a line says what became
// of the main output.
#pragma once

#include <csignal>
#include <string>

namespace brevak_tool {

// Every signal that ends the process by default (HUP, INT, QUIT, TERM,
// PIPE, ALRM, USR1, USR2) removes the registered temporary files, says
// what became of the main output and exits with 128 + the signal's number.
// SIGXFSZ is ignored so that an oversized write fails with EFBIG instead.
void install_signal_handlers();

// Holds the fatal signals off while a temporary name comes or goes, so that
// the handler never sees a name half registered.
class signal_block {
public:
    signal_block();
    ~signal_block();
    signal_block(const signal_block &) = delete;
    signal_block &operator=(const signal_block &) = delete;

private:
    sigset_t old_;
};

// Output slots: two per run (2k its main output, 2k + 1 a side output: the
// unit index, the report), for as many runs at once as a batch has.
inline constexpr int cleanup_slots = 128;

// What an interrupt says about output `slot` (an even one: a main output,
// whose `message` is printed; an odd one: a side output) and which
// temporary file of it to remove (none when null). Callers hold a
// signal_block.
void register_cleanup(int slot, const std::string &message, const std::string *temp);
// The slot says nothing any more: its run is over.
void release_cleanup(int slot);

}  // namespace brevak_tool
