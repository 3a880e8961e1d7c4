// SPDX-License-Identifier: MIT
#include "module/host_callbacks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brevak_tool {
namespace {

// Each thread's own: the module calls back on the thread that called it,
// and a batch runs one encode per thread.
thread_local std::string report_context;
thread_local std::vector<std::string> *captured = nullptr;
thread_local std::vector<std::string> *logged = nullptr;
thread_local uint32_t output_mask = 0;
// A batch's progress line is on the terminal: a message first clears it.
std::atomic<bool> clear_line{false};


uint32_t host_channel_mask() { return output_mask; }

void *host_malloc(uint64_t size) {
    return std::malloc(static_cast<size_t>(size == 0 ? 1 : size));
}

void host_free(void *block) { std::free(block); }

void vreport(const char *kind, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (captured != nullptr) {
        captured->emplace_back(text);
        return;
    }
    std::fprintf(stderr, "%sbrevak-pcm: %s%s%s%s\n", message_line_start(), report_context.c_str(),
                 report_context.empty() ? "" : ": ", kind, text);
    if (logged != nullptr)
        logged->push_back(report_context + (report_context.empty() ? "" : ": ") + kind + text);
}

void host_err_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("", format, args);
    va_end(args);
}

void host_wrn_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("warning: ", format, args);
    va_end(args);
}

void host_inf_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("", format, args);
    va_end(args);
}

void host_prg_printf(void *, const char *, ...) {
    // Progress is the tool's own line on the terminal.
}

template <typename F>
brevak_function as_function(F f) {
    return reinterpret_cast<brevak_function>(f);
}

}  // namespace

void set_report_context(const std::string &context) { report_context = context; }

void capture_reports(std::vector<std::string> *sink) { captured = sink; }

void set_channel_mask(uint32_t mask) { output_mask = mask; }

brevak_function host_lookup(const char *name) {
    if (std::strcmp(name, "malloc") == 0) return as_function(&host_malloc);
    if (std::strcmp(name, "free") == 0) return as_function(&host_free);
    if (std::strcmp(name, "err_printf") == 0) return as_function(&host_err_printf);
    if (std::strcmp(name, "wrn_printf") == 0) return as_function(&host_wrn_printf);
    if (std::strcmp(name, "inf_printf") == 0) return as_function(&host_inf_printf);
    if (std::strcmp(name, "prg_printf") == 0) return as_function(&host_prg_printf);
    if (std::strcmp(name, "channel_mask") == 0) return as_function(&host_channel_mask);
    return nullptr;
}

void tool_message(const std::string &text) {
    std::fprintf(stderr, "%sbrevak-pcm: %s\n", message_line_start(), text.c_str());
    if (logged != nullptr) logged->push_back(text);
}

void log_messages(std::vector<std::string> *log) { logged = log; }

void clear_progress_first(bool on) { clear_line.store(on, std::memory_order_relaxed); }

const char *message_line_start() { return clear_line.load(std::memory_order_relaxed) ? "\r\033[K" : ""; }

}  // namespace brevak_tool
