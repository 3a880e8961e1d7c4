// SPDX-License-Identifier: MIT
#include "base/time_values.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace brevak_tool {
namespace {

// Bounds that keep every product below in 64 bits: a count or whole part
// of at most 15 digits, fractions of at most 9.
constexpr uint64_t max_whole = 999999999999999ull;
constexpr size_t max_fraction_digits = 9;
constexpr uint64_t max_ratio_term = 1000000;

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> whole(const std::string &s, uint64_t max) {
    if (!all_digits(s) || s.size() > 15) return {};
    const uint64_t v = std::stoull(s);
    return v <= max ? std::optional<uint64_t>(v) : std::nullopt;
}

// D+ or D+.D+ as num/den with den a power of ten.
std::optional<std::pair<uint64_t, uint64_t>> decimal(const std::string &s) {
    const size_t dot = s.find('.');
    const std::string int_part = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    const auto i = whole(int_part, max_whole);
    if (!i || (dot != std::string::npos && (!all_digits(frac) || frac.size() > max_fraction_digits))) return {};
    uint64_t den = 1, num = *i;
    for (const char c : frac) {
        den *= 10;
        num = num * 10 + static_cast<uint64_t>(c - '0');
    }
    return std::make_pair(num, den);
}

std::optional<time_value> seconds(uint64_t num, uint64_t den) {
    const uint64_t g = std::gcd(num, den);
    return time_value{false, static_cast<int64_t>(num / g), den / g};
}

// HH:MM:SS[.fff], minutes and seconds below 60.
std::optional<time_value> clock(const std::string &s, std::string &why) {
    why = "a clock time is HH:MM:SS or HH:MM:SS.mmm, with minutes and seconds below 60";
    const size_t a = s.find(':'), b = s.find(':', a + 1);
    const auto h = whole(s.substr(0, a), 99999);
    const std::string mm = s.substr(a + 1, b - a - 1), ss = s.substr(b + 1);
    const auto m = mm.size() == 2 ? whole(mm, 59) : std::nullopt;
    if (!h || !m || ss.size() < 2 || ss.find('.') == 1) return {};
    const auto sec = decimal(ss);
    if (!sec) return {};
    const auto [num, den] = *sec;
    if (num >= 60 * den) return {};
    why.clear();
    return seconds((*h * 3600 + *m * 60) * den + num, den);
}

// N@RATE: N frames at RATE a second, N * Q / P seconds.
std::optional<time_value> video_frames(const std::string &s, std::string &why) {
    const size_t at = s.find('@');
    const auto n = whole(s.substr(0, at), 999999999);
    if (!n) {
        why = "N@RATE takes a whole count of frames before the @";
        return {};
    }
    const std::string rate = s.substr(at + 1);
    const auto r = parse_ratio(rate, why);
    if (!r) {
        if (rate.find('.') != std::string::npos)
            why = "a frame rate is exact: 24000/1001 or 30000/1001, not " + rate;
        else
            why = "the frame rate " + why;
        return {};
    }
    return seconds(*n * r->den, r->num);
}

std::optional<time_value> unsigned_time(const std::string &s, std::string &why) {
    if (s.find('@') != std::string::npos) return video_frames(s, why);
    if (std::count(s.begin(), s.end(), ':') == 2) return clock(s, why);
    if (all_digits(s)) {
        const auto n = whole(s, max_whole);
        if (n) return time_value{true, static_cast<int64_t>(*n), 1};
        why = "too many sample frames";
        return {};
    }
    const bool ms = s.size() > 2 && s.ends_with("ms");
    if (ms || (s.size() > 1 && s.back() == 's')) {
        const auto d = decimal(s.substr(0, s.size() - (ms ? 2 : 1)));
        if (d) return seconds(d->first, d->second * (ms ? 1000 : 1));
    } else if (decimal(s)) {
        why = "give a unit (" + s + "s or " + s + "ms); a whole number counts sample frames";
        return {};
    }
    why = "a time is sample frames (1601), seconds (1.5s, 250ms), HH:MM:SS.mmm or video frames (48@24000/1001)";
    return {};
}

}  // namespace

std::optional<ratio> parse_ratio(const std::string &text, std::string &why) {
    const size_t slash = text.find('/');
    const auto p = whole(text.substr(0, slash), max_ratio_term);
    const auto q = slash == std::string::npos ? std::optional<uint64_t>(1) : whole(text.substr(slash + 1), max_ratio_term);
    if (!p || !q) {
        why = "'" + text + "' is not P/Q or a whole number (25/24, 1001/1000), each at most 1000000";
        return {};
    }
    if (*p == 0 || *q == 0) {
        why = "'" + text + "' has a " + (*q == 0 ? "denominator" : "numerator") + " of 0";
        return {};
    }
    const uint64_t g = std::gcd(*p, *q);
    return ratio{*p / g, *q / g};
}

uint64_t scaled_round(uint64_t a, uint64_t b, uint64_t c) {
    __extension__ typedef unsigned __int128 wide;
    return static_cast<uint64_t>((static_cast<wide>(a) * b + c / 2) / c);
}

int64_t time_value::frames_at(uint32_t rate) const {
    if (samples) return count;
    const auto v = static_cast<int64_t>(scaled_round(static_cast<uint64_t>(count < 0 ? -count : count), rate, den));
    return count < 0 ? -v : v;
}

std::optional<time_value> parse_time(const std::string &text, std::string &why) {
    const bool negative = !text.empty() && text[0] == '-';
    auto t = unsigned_time(negative ? text.substr(1) : text, why);
    if (!t) return {};
    if (negative) t->count = -t->count;
    return t;
}

std::optional<std::pair<time_value, std::optional<time_value>>> parse_span(const std::string &text,
                                                                            std::string &why) {
    // Each side holds no colon or a clock's two: the splits to try follow
    // from the count.
    std::vector<size_t> colons;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ':') colons.push_back(i);
    std::vector<size_t> splits;  // npos: no END
    const size_t n = colons.size();
    if (n == 0 || n == 2) splits.push_back(std::string::npos);
    if (n == 1 || n == 3) splits.push_back(colons[0]);
    if (n == 3 || n == 5) splits.push_back(colons[2]);
    std::optional<std::pair<time_value, std::optional<time_value>>> found;
    int valid = 0;
    for (const size_t at : splits) {
        std::string a_why, b_why;
        const auto start = parse_time(text.substr(0, at), a_why);
        const auto end = at == std::string::npos ? std::nullopt : parse_time(text.substr(at + 1), b_why);
        if (!start || (at != std::string::npos && !end)) {
            why = !start ? a_why : b_why;
            continue;
        }
        ++valid;
        found = std::make_pair(*start, end);
    }
    if (splits.empty()) why = "START[:END] takes two times at most (a clock time is HH:MM:SS.mmm)";
    if (valid > 1) {
        why = "'" + text + "' can be read two ways: write both times as clock times, or neither";
        return {};
    }
    if (!found) return {};
    if (found->first.count < 0 || (found->second && found->second->count < 0)) {
        why = "times in a trim are not negative";
        return {};
    }
    return found;
}

}  // namespace brevak_tool
