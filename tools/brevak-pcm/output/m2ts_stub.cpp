// SPDX-License-Identifier: MIT
// A build without FFmpeg's libraries writes no M2TS: the plan refuses it.
#include "output/m2ts_writer.h"

namespace brevak_tool {

struct m2ts_writer::state {};

m2ts_writer::m2ts_writer() = default;
m2ts_writer::~m2ts_writer() = default;

bool m2ts_available() { return false; }

bool m2ts_writer::open(int, const std::string &, uint32_t, uint32_t, uint32_t, std::string &error) {
    error = "this build writes no M2TS (FFmpeg's libraries: BREVAK_WITH_LIBAV)";
    return false;
}

bool m2ts_writer::take(const uint8_t *, size_t) { return false; }

bool m2ts_writer::finish(std::string &) { return false; }

uint64_t m2ts_writer::bytes() const { return 0; }

}  // namespace brevak_tool
