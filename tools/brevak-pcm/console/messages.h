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
    bool code_printed = true;  // false: the code is the report's only (the tool's failures)
};

inline message record(severity level, std::string code, std::string subject, std::string text) {
    return {level, std::move(code), std::move(subject), std::move(text), 0, true};
}

// The tool's codes for the failures it finds itself, where the module gave
// none: the report carries them; the printed line keeps the tool's words.
namespace failure_code {
inline constexpr const char *usage = "E001";   // the command line cannot be carried out
inline constexpr const char *input = "E002";   // the input cannot be read or become what was asked
inline constexpr const char *output = "E003";  // an output, the unit index or the report cannot be written
inline constexpr const char *module = "E004";  // the module cannot be loaded or made to start
}  // namespace failure_code

// Says a failure of the tool's own: an error record with one of the codes
// above, printed as `text` alone.
void fail(const char *code, const std::string &text);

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
