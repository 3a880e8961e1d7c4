/* SPDX-License-Identifier: MIT */
// The host side of the module's interface: the callbacks answered by name
// (memory and messages). The out_stream is the sink's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brevak_pcm.h"

namespace brevak_tool {

// The state below is each thread's own.

// Prefixes every message the module reports through "err_printf"; names the
// file the current step is about.
void set_report_context(const std::string &context);
// The channel mask "channel_mask" answers (the module asks it for the
// extensible WAV and Wave64).
void set_channel_mask(uint32_t mask);
// Answers "malloc", "free", "err_printf", "wrn_printf", "inf_printf",
// "prg_printf" and "channel_mask".
brevak_function host_lookup(const char *name);
// While set, "err_printf" also keeps each message in `sink` instead of
// printing it (the check subcommand prints them with their codes).
void capture_reports(std::vector<std::string> *sink);

// Prints "brevak-pcm: TEXT" on standard error: the tool's own messages.
void tool_message(const std::string &text);

// While set, every message printed (the tool's and the module's, without
// the "brevak-pcm: " prefix) is also kept in `log`, for the report.
void log_messages(std::vector<std::string> *log);

// While on, every message begins by clearing the terminal's line (a batch's
// progress line is there); message_line_start() is what to print first.
void clear_progress_first(bool on);
const char *message_line_start();

}  // namespace brevak_tool
