/* SPDX-License-Identifier: MIT */
// Numbers on the command line: taken whole (digits only, a sign for
// signed ones) and within range, or a usage error in CLI11's terms.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace brevak_tool {

// Every numeric option is taken whole: digits only (a sign for signed
// ones), within range; anything else is a usage error.
template <typename T>
T parse_whole(const std::string &option, const std::string &text, T lo, T hi) {
    T value{};
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign for an unsigned type: "-1" is a whole
    // number, below the range.
    const bool negative = std::is_unsigned_v<T> && text.size() > 1 && text[0] == '-' &&
                          std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!negative && (text.empty() || ec == std::errc::invalid_argument || p != end))
        throw CLI::ValidationError(option, "'" + text + "' is not a whole number");
    if (negative || ec == std::errc::result_out_of_range || value < lo || value > hi)
        throw CLI::ValidationError(option, "'" + text + "' is out of range " + std::to_string(lo) +
                                               " to " + std::to_string(hi));
    return value;
}

double parse_real(const std::string &option, const std::string &text, double lo, double hi);

template <typename T>
CLI::Option *add_whole(CLI::App *cmd, const std::string &name, std::optional<T> &target, T lo, T hi,
                       const std::string &help) {
    return cmd
        ->add_option_function<std::string>(
            name, [&target, name, lo, hi](const std::string &v) { target = parse_whole<T>(name, v, lo, hi); },
            help)
        ->type_name("N");
}

CLI::Option *add_real(CLI::App *cmd, const std::string &name, double &target, double lo, double hi,
                      const std::string &help);

// check --stream: vcd, svcd, dvd, bdav or the host's number.
int32_t parse_stream(const std::string &name);

}  // namespace brevak_tool
