/* SPDX-License-Identifier: MIT */
// Every text the module says, written out here and never read from the
// module's own table: a message changed or mistyped there fails the tests
// that provoke it. "%d" stands where the module prints a value from the
// host's call (as signed: 0xFFFFFFFF prints -1), "0x%X" for a mask;
// with() puts the values in. Everything else is printed as written here.
#pragma once

#include <cstdio>
#include <string>

namespace texts {

inline constexpr char object_alloc[] = "P000:Unable to allocate memory for audio object";
inline constexpr char buffer_alloc[] = "P001:Could not allocate memory for PCM audio sample buffer";
inline constexpr char write_previous[] = "P002:Could not write previous PCM buffer to audio file";
inline constexpr char write_current[] = "P003:Could not write current PCM buffer to audio file";
inline constexpr char vcd_stream[] = "P004:Invalid audio type (PCM) for VCD, should be MPEG";
inline constexpr char svcd_stream[] = "P005:Invalid audio type (PCM) for SVCD, should be MPEG";
inline constexpr char sample_rate[] = "P006:Invalid PCM audio sample rate (%d), should be 48000 or 96000";
inline constexpr char channels[] = "P007:Invalid number of PCM audio channels (%d), range is 0 .. 1";
inline constexpr char channels_bdav[] =
    "P007:Invalid number of PCM audio channels (%d) for BDAV output, must be 0, 1, 3, 5, 7 or 9";
inline constexpr char mute[] = "P008:Invalid PCM audio mute flag (%d), range is 0 .. 1";
inline constexpr char quantization[] =
    "P009:Invalid PCM audio quantization (%d), must be 0 (16-bit), 1 (20-bit) or 2 (24-bit)";
inline constexpr char quantization_wav[] =
    "P009:Invalid PCM audio quantization (%d) for WAV output, must be 0 (16-bit) or 2 (24-bit)";
inline constexpr char emphasis[] = "P010:Invalid PCM audio emphasis (%d), range is 0 .. 1";
inline constexpr char emphasis_rate[] = "P011:Invalid PCM audio emphasis for 96kHz audio, must be off";
inline constexpr char output_type[] =
    "P012:Invalid output type, only DVD, BDAV, WAV, WAV extensible and Wave64 are available now";
inline constexpr char null_settings[] = "P012:Invalid brevak_settings parameter";
inline constexpr char null_object[] = "P013:Invalid audio object parameter";
inline constexpr char null_stream[] = "P014:Invalid output stream parameter";
inline constexpr char not_ready[] =
    "P015:Call out of order: brevakNew, brevakInit, brevakPutBytes, brevakDone, brevakFree";
inline constexpr char nested_call[] = "P015:Call on an audio object from inside one of its own callbacks";
inline constexpr char channel_mask[] =
    "P016:Invalid PCM audio channel mask (0x%X) for %d channels, must set one of bits 0 to 17 per "
    "channel, or none";

// A text with its values put in, as the module prints it: each value
// passes as a 32-bit int, the way the module hands it to its reporter.
template <typename... Values>
std::string with(const char *text, Values... values) {
    static_assert(sizeof...(Values) > 0, "a text without values compares as it is");
    char out[256];
    std::snprintf(out, sizeof out, text, static_cast<int>(values)...);
    return out;
}

struct entry {
    const char *code;
    const char *text;
};

// The whole table in the order of the codes; a code with two texts has
// two entries.
inline constexpr entry module_messages[] = {
    {"P000", object_alloc},  {"P001", buffer_alloc},     {"P002", write_previous},
    {"P003", write_current}, {"P004", vcd_stream},       {"P005", svcd_stream},
    {"P006", sample_rate},   {"P007", channels},         {"P007", channels_bdav},
    {"P008", mute},          {"P009", quantization},     {"P009", quantization_wav},
    {"P010", emphasis},      {"P011", emphasis_rate},    {"P012", output_type},
    {"P012", null_settings}, {"P013", null_object},      {"P014", null_stream},
    {"P015", not_ready},     {"P015", nested_call},      {"P016", channel_mask},
};

// The tool's own codes, for the record: tests/cli holds the tool to them.
// Its warnings print as "warning: W001:TEXT" (after the file's name where
// there is one); W001 and W002 are said for DVD output only.
inline constexpr entry tool_warnings[] = {
    {"W001", "%u Hz LPCM is not allowed on DVD-Video (48000 or 96000)"},
    // rate, bits, channels, Mbit/s
    {"W002", "%u Hz x %u-bit x %u channels is %.3f Mbit/s of LPCM, above DVD-Video's 6.144"},
    // "1 sample", "2 samples"; an error with --strict
    {"W003", "%s clipped (a negative --gain leaves headroom)"},
};

// Its failures print in the tool's words alone; the code is in the report
// only. Here, what each code stands for.
inline constexpr entry tool_failures[] = {
    {"E001", "the command line cannot be carried out"},
    {"E002", "the input cannot be read or become what was asked"},
    {"E003", "an output, the unit index or the report cannot be written"},
    {"E004", "the module cannot be loaded or made to start"},
};

namespace detail {

constexpr int number_of(const char *code) {
    return (code[1] - '0') * 100 + (code[2] - '0') * 10 + (code[3] - '0');
}

// Each text begins with its own code and a colon, and the codes run from
// P000 to P016 with none left out: a slip in copying the table shows here.
constexpr bool codes_in_order() {
    int previous = -1;
    for (const entry &e : module_messages) {
        const int n = number_of(e.code);
        if (n != previous && n != previous + 1) return false;
        for (int i = 0; i < 4; ++i)
            if (e.text[i] != e.code[i]) return false;
        if (e.text[4] != ':') return false;
        previous = n;
    }
    return previous == 16;
}
static_assert(codes_in_order());

}  // namespace detail

}  // namespace texts
