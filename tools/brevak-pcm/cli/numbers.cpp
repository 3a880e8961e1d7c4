// SPDX-License-Identifier: MIT
#include "cli/numbers.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "brevak_pcm.h"

namespace brevak_tool {

double parse_real(const std::string &option, const std::string &text, double lo, double hi) {
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || p != end || !std::isfinite(value))
        throw CLI::ValidationError(option, "'" + text + "' is not a finite number");
    if (value < lo || value > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        throw CLI::ValidationError(option, "'" + text + "' is out of range " + range);
    }
    return value;
}

CLI::Option *add_real(CLI::App *cmd, const std::string &name, double &target, double lo, double hi,
                      const std::string &help) {
    return cmd
        ->add_option_function<std::string>(
            name, [&target, name, lo, hi](const std::string &v) { target = parse_real(name, v, lo, hi); },
            help)
        ->type_name("X");
}

int32_t parse_stream(const std::string &name) {
    if (name == "vcd") return BREVAK_STREAM_VCD;
    if (name == "svcd") return BREVAK_STREAM_SVCD;
    if (name == "dvd" || name == "bdav") return 0;
    return parse_whole<int32_t>("--stream", name, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
}

}  // namespace brevak_tool
