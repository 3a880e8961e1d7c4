// SPDX-License-Identifier: MIT
#include "console/messages.h"

#include <atomic>
#include <cstdio>

namespace brevak_tool {
namespace {

// A batch runs one encode per thread, each with its own report.
thread_local std::vector<message> *logged = nullptr;
// A batch's progress line is on the terminal: a message first clears it.
std::atomic<bool> clear_line{false};

}  // namespace

std::string line_of(const message &m) {
    std::string line = m.subject;
    if (!line.empty()) line += ": ";
    if (m.level == severity::warning) line += "warning: ";
    if (!m.code.empty() && m.code_printed) line += m.code + ":";
    return line + m.text;
}

void say(const message &m) {
    std::fprintf(stderr, "%sbrevak-pcm: %s\n", message_line_start(), line_of(m).c_str());
    if (logged != nullptr) logged->push_back(m);
}

void fail(const char *code, const std::string &text) {
    message m = record(severity::error, code, "", text);
    m.code_printed = false;
    say(m);
}

void tool_message(const std::string &text) { say(record(severity::note, "", "", text)); }

void log_messages(std::vector<message> *log) { logged = log; }

void clear_progress_first(bool on) { clear_line.store(on, std::memory_order_relaxed); }

const char *message_line_start() { return clear_line.load(std::memory_order_relaxed) ? "\r\033[K" : ""; }

}  // namespace brevak_tool
