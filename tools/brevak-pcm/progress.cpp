// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace brevak_tool {

void progress_line::update(uint64_t done, std::optional<uint64_t> total) {
    if (!on_) return;
    const auto now = clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double speed = secs > 0 ? static_cast<double>(done) / secs : 0;
    char line[160];
    if (total && *total > 0) {
        const double frac = std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
        const double left = speed > 0 ? static_cast<double>(*total - std::min(done, *total)) / speed : 0;
        std::snprintf(line, sizeof line, "\r%5.1f%%  %.1f of %.1f MB  %.1f MB/s  %d:%02d left",
                      frac * 100, static_cast<double>(done) / 1e6, static_cast<double>(*total) / 1e6,
                      speed / 1e6, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
        std::snprintf(line, sizeof line, "\r%.1f MB  %.1f MB/s", static_cast<double>(done) / 1e6,
                      speed / 1e6);
    }
    std::fputs(line, stderr);
    std::fputs("\033[K", stderr);
    shown_ = true;
}

void progress_line::clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace brevak_tool
