// SPDX-License-Identifier: MIT
#include "module/host_callbacks.h"

#include <cctype>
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
thread_local uint32_t output_mask = 0;

uint32_t host_channel_mask() { return output_mask; }

void *host_malloc(uint64_t size) {
    return std::malloc(static_cast<size_t>(size == 0 ? 1 : size));
}

void host_free(void *block) { std::free(block); }

void vreport(severity level, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (captured != nullptr) {
        captured->emplace_back(text);
        return;
    }
    say(module_message(level, report_context, text));
}

void host_err_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(severity::error, format, args);
    va_end(args);
}

void host_wrn_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(severity::warning, format, args);
    va_end(args);
}

void host_inf_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(severity::note, format, args);
    va_end(args);
}

void host_prg_printf(void *, const char *, ...) {
    // Progress is the tool's own line on the terminal.
}

template <typename F>
brevak_function as_function(F f) {
    return reinterpret_cast<brevak_function>(f);
}

bool has_module_code(const std::string &text) {
    return text.size() >= 5 && text[0] == 'P' && std::isdigit(static_cast<unsigned char>(text[1])) &&
           std::isdigit(static_cast<unsigned char>(text[2])) && std::isdigit(static_cast<unsigned char>(text[3])) &&
           text[4] == ':';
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

message module_message(severity level, const std::string &subject, const std::string &text) {
    if (!has_module_code(text)) return record(level, "", subject, text);
    return record(level, text.substr(0, 4), subject, text.substr(5));
}

}  // namespace brevak_tool
