// SPDX-License-Identifier: MIT
#include "input/stages/conform.h"

#include <unistd.h>

#include <cstdio>

#include "base/paths.h"

namespace brevak_tool {
namespace {

std::string seconds(uint64_t frames, uint32_t rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

bool plan_trim(const input_request &r, uint32_t rate, std::optional<uint64_t> &in_frames, timing_plan &t,
               conform_facts &facts, std::string &why) {
    const auto start = static_cast<uint64_t>(r.conform.trim_start->frames_at(rate));
    std::optional<uint64_t> end;
    if (r.conform.trim_end) end = static_cast<uint64_t>(r.conform.trim_end->frames_at(rate));
    if (end && *end <= start) {
        why = "--trim ends at " + seconds(*end, rate) + ", not after its start at " + seconds(start, rate);
        return false;
    }
    if (in_frames && (start >= *in_frames || (end && *end > *in_frames))) {
        why = "--trim " + std::string(start >= *in_frames ? "starts at " + seconds(start, rate)
                                                          : "ends at " + seconds(*end, rate)) +
              ", past the input's end at " + seconds(*in_frames, rate) + " (sample frame " +
              std::to_string(*in_frames) + ")";
        return false;
    }
    t.trim = std::make_pair(start, end);
    facts.trim_start = start;
    facts.trim_end = end;
    if (in_frames) in_frames = end.value_or(*in_frames) - start;
    return true;
}

}  // namespace

std::optional<std::vector<int>> channel_picks(const std::vector<uint32_t> &numbers, uint32_t channels,
                                              std::string &why) {
    std::vector<int> picks;
    for (const uint32_t n : numbers) {
        if (n < 1 || n > channels) {
            why = "--channels-from names channel " + std::to_string(n) + "; the input has " +
                  std::to_string(channels) + (channels == 1 ? " channel" : " channels");
            return {};
        }
        picks.push_back(static_cast<int>(n) - 1);
    }
    return picks;
}

void through_picks(channel_plan &plan, const std::vector<int> &picks) {
    for (int &from : plan.from)
        if (from >= 0) from = picks[static_cast<size_t>(from)];
}

bool plan_timing(const input_request &r, uint32_t in_rate, std::optional<uint64_t> in_frames,
                 const std::optional<rate_step> &step, timing_plan &t, conform_facts &facts, std::string &why) {
    if (r.conform.trim_start && !plan_trim(r, in_rate, in_frames, t, facts, why)) return false;
    const uint32_t rate = step ? step->out_rate : in_rate;
    std::optional<int64_t> delay;
    std::optional<uint64_t> duration;
    if (r.conform.delay && r.conform.delay->frames_at(rate) != 0) facts.delay = delay = r.conform.delay->frames_at(rate);
    if (r.conform.duration) {
        facts.duration = duration = static_cast<uint64_t>(r.conform.duration->frames_at(rate));
        if (*duration == 0) {
            why = "--duration is shorter than one sample frame at " + std::to_string(rate) + " Hz";
            return false;
        }
    }
    if (!delay && !duration) return true;
    t.window = timing_window::of(delay, duration);
    // What the resampler will make of the input's frames, when known.
    auto upstream = in_frames;
    if (upstream && step)
        upstream = scaled_round(*upstream, step->to, step->from);
    if (!duration && upstream && t.window->skip >= *upstream) {
        why = "--delay cuts " + seconds(t.window->skip, rate) + ", all of the input's " + seconds(*upstream, rate);
        return false;
    }
    return true;
}

bool rereadable(const std::string &name, std::string &why) {
    if (name == "-" || is_descriptor_name(name)) {
        why = "--normalize reads the input twice (to measure it, then to convert it), and " +
              (name == "-" ? std::string("standard input") : name) + " cannot be read again: give a file";
        return false;
    }
    const file_identity id = identify(name, STDIN_FILENO);
    if (id.kind != file_identity::regular && id.kind != file_identity::none) {
        why = "--normalize reads the input twice (to measure it, then to convert it), and " + name +
              " is a pipe or a device, which cannot be read again: give a file";
        return false;
    }
    return true;
}

}  // namespace brevak_tool
