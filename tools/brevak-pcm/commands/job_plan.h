/* SPDX-License-Identifier: MIT */
// Everything decided before the first byte, in one step that encode and
// check share (so no check is written twice): the output's form from the
// options and the name, the input and its source, the module's settings,
// and every problem with them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "console/messages.h"
#include "input/audio_source.h"
#include "module/loaded_module.h"
#include "commands/job_options.h"
#include "output/form_table.h"

namespace brevak_tool {

// The output's form and whether the LPCM parameter header goes out.
struct output_choice {
    const tool_form *form = nullptr;
    bool header = true;
};

struct finding {
    int32_t code;
    std::string text;
    // Where the module's text can mislead (it names modes, quantizations
    // or the rates of its first forms): what the form takes, in the
    // options' terms. Printed on the line after.
    std::optional<std::string> explanation;
};

struct job_plan {
    output_choice output;
    std::unique_ptr<audio_source> source;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t bytes_per_sample = 2;
    uint32_t mask = 0;  // what "channel_mask" answers: the channels' WAVE_FORMAT_EXTENSIBLE mask
    brevak_settings settings{};
    std::vector<finding> findings;  // the module's
    std::vector<std::string> problems;  // the tool's own
    std::vector<message> warnings;      // legal for the module, not for the disc
    std::optional<std::string> hint;    // the option that would help
    bool refused(bool strict) const { return !findings.empty() || !problems.empty() || (strict && !warnings.empty()); }
};

// The form from --format or else the name; a usage problem when they
// contradict each other or an option does not apply.
std::optional<std::string> choose_output(const job_options &o, output_choice &c);

// The report's name meets the rules OUTPUT and --units meet: never an
// input, never the output or the index. `output_written`: check writes no
// OUTPUT, so its report may go where OUTPUT would.
std::optional<std::string> report_usage(const job_options &o, bool output_written);

// Usage problems of encode's and check's options, before anything is
// opened: the first one, or none. `choice` is set when there is none.
std::optional<std::string> encode_usage(const job_options &o, output_choice &choice);
std::optional<std::string> check_usage(const job_options &o, output_choice &choice);

// An input read through a standard input that was closed at start.
bool stdin_closed(const std::string &input);

// Opens the input (when there is one), makes the settings and collects
// every problem; false with `error` when the input cannot be opened.
bool prepare(const module &m, const job_options &o, job_plan &p, std::string &error);

// Every problem of the plan as the records encode says and check lists, in
// order: the module's findings (each with its explanation), the tool's
// problems, the hint (about `input`), the warnings (errors with --strict).
std::vector<message> plan_messages(const job_plan &p, const std::string &subject, const std::string &input,
                                   bool strict);

// The positions of the channels an HDMV stream carries, as a mask (Blu-ray
// order is no mask order, so the plan's mask is none).
uint32_t hdmv_layout_mask(const job_options &o, const job_plan &p);

// Why the first block of `input` came back empty (`got` <= 0): the input
// breaks off at once, or holds no audio.
std::string no_first_block(const audio_source &source, const std::string &input, long got);

}  // namespace brevak_tool
