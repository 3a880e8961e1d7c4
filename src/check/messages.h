/* SPDX-License-Identifier: MIT */
// The module's numbered messages: every text the module reports, in one
// table that the code and the tests both read.
#pragma once

#include <cstddef>
#include <iterator>

namespace brevak {

enum class msg : int {
    object_alloc,      // P000
    buffer_alloc,      // P001
    write_previous,    // P002
    write_current,     // P003
    vcd_stream,        // P004
    svcd_stream,       // P005
    sample_rate,       // P006: rate
    channels,          // P007: channel_mode, 0, 1
    channels_bdav,     // P007: channel_mode
    mute,              // P008: mute, 0, 1
    quantization,      // P009: quantization
    quantization_wav,  // P009: quantization
    emphasis,          // P010: emphasis, 0, 1
    emphasis_rate,     // P011
    output_type,       // P012
    null_settings,     // P012
    null_object,       // P013
    null_stream,       // P014
    not_ready,         // P015
    nested_call,       // P015
    channel_mask,      // P016: mask, channels
    count_
};

inline constexpr const char *message_texts[] = {
    "P000:Unable to allocate memory for audio object",
    "P001:Could not allocate memory for PCM audio sample buffer",
    "P002:Could not write previous PCM buffer to audio file",
    "P003:Could not write current PCM buffer to audio file",
    "P004:Invalid audio type (PCM) for VCD, should be MPEG",
    "P005:Invalid audio type (PCM) for SVCD, should be MPEG",
    "P006:Invalid PCM audio sample rate (%d), should be 48000 or 96000",
    "P007:Invalid number of PCM audio channels (%d), range is %d .. %d",
    "P007:Invalid number of PCM audio channels (%d) for BDAV output, must be 0, 1, 3, 5, 7 or 9",
    "P008:Invalid PCM audio mute flag (%d), range is %d .. %d",
    "P009:Invalid PCM audio quantization (%d), must be 0 (16-bit), 1 (20-bit) or 2 (24-bit)",
    "P009:Invalid PCM audio quantization (%d) for WAV output, must be 0 (16-bit) or 2 (24-bit)",
    "P010:Invalid PCM audio emphasis (%d), range is %d .. %d",
    "P011:Invalid PCM audio emphasis for 96kHz audio, must be off",
    "P012:Invalid output type, only DVD, BDAV, WAV, WAV extensible and Wave64 are available now",
    "P012:Invalid brevak_settings parameter",
    "P013:Invalid audio object parameter",
    "P014:Invalid output stream parameter",
    "P015:Call out of order: brevakNew, brevakInit, brevakPutBytes, brevakDone, brevakFree",
    "P015:Call on an audio object from inside one of its own callbacks",
    "P016:Invalid PCM audio channel mask (0x%X) for %d channels, must set one of bits 0 to 17 per channel, or none",
};
static_assert(std::size(message_texts) == static_cast<std::size_t>(msg::count_));

constexpr const char *text(msg m) { return message_texts[static_cast<int>(m)]; }

}  // namespace brevak
