/* SPDX-License-Identifier: MIT */
// The tool's messages as records: made once where something is found,
// printed here, and written by the report as they are (never parsed back
// from the printed text). Each thread keeps its own log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevak_tool {

enum class severity { note, warning, error };

struct message {
    severity level = severity::note;
    std::string code;     // "P006" (the module's), "W003" (the tool's); empty for none
    std::string subject;  // what it is about, a file's name; empty for none
    std::string text;     // what follows the code
    int32_t result = 0;   // the module's result code where it gave one (check lists it)
};

inline message record(severity level, std::string code, std::string subject, std::string text) {
    return {level, std::move(code), std::move(subject), std::move(text), 0};
}

// "SUBJECT: warning: CODE:TEXT", each part where the message has it: the
// line as printed after "brevak-pcm: ", and as the report keeps it.
std::string line_of(const message &m);

// "brevak-pcm: LINE" on standard error; kept in the log while one is set.
void say(const message &m);

// A note of the tool's own, its subject already in the text.
void tool_message(const std::string &text);

// While set, every message said on this thread is also kept in `log`.
void log_messages(std::vector<message> *log);

// While on, every message begins by clearing the terminal's line (a batch's
// progress line is there); message_line_start() is what to print first.
void clear_progress_first(bool on);
const char *message_line_start();

}  // namespace brevak_tool
