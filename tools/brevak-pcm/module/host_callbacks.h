/* SPDX-License-Identifier: MIT */
// The host side of the module's interface: the callbacks answered by name
// (memory, messages, the channel mask). The out_stream is the sink's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "console/messages.h"

namespace brevak_tool {

// The state below is each thread's own.

// The subject of every message the module reports through "err_printf":
// the file the current step is about.
void set_report_context(const std::string &context);
// The channel mask "channel_mask" answers (the module asks it for the
// extensible WAV and Wave64).
void set_channel_mask(uint32_t mask);
// Answers "malloc", "free", "err_printf", "wrn_printf", "inf_printf",
// "prg_printf" and "channel_mask".
brevak_function host_lookup(const char *name);
// While set, "err_printf" keeps each message's text in `sink` instead of
// saying it (the plan lists the module's findings itself).
void capture_reports(std::vector<std::string> *sink);

// A text in the module's shape, "Pddd:text", as a record: its code apart.
message module_message(severity level, const std::string &subject, const std::string &text);

}  // namespace brevak_tool
