// SPDX-License-Identifier: MIT
#include "console/progress.h"

#include <algorithm>
#include <cstdio>

namespace brevak_tool {

// h:mm:ss.s for a film, m:ss.s below an hour.
void format_audio_time(char *out, size_t n, double seconds) {
    const auto tenths = static_cast<long long>(seconds * 10 + 0.5);
    const long long s = tenths / 10, h = s / 3600, m = s / 60 % 60;
    if (h > 0)
        std::snprintf(out, n, "%lld:%02lld:%02lld.%lld", h, m, s % 60, tenths % 10);
    else
        std::snprintf(out, n, "%lld:%02lld.%lld", m, s % 60, tenths % 10);
}

void progress_line::update(double done, std::optional<double> total) {
    if (!on_) return;
    const auto now = clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    char at[32], all[96] = "", speed[48] = "";
    format_audio_time(at, sizeof at, done);
    if (total && *total > 0) {
        char t[32];
        format_audio_time(t, sizeof t, *total);
        std::snprintf(all, sizeof all, " of %s (%.0f%%)", t, std::min(100.0, 100 * done / *total));
    }
    if (secs > 0) std::snprintf(speed, sizeof speed, "  %.1fx real time", done / secs);
    std::fprintf(stderr, "\r%s%s of audio%s\033[K", at, all, speed);
    shown_ = true;
}

void progress_line::clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace brevak_tool
