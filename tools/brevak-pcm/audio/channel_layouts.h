/* SPDX-License-Identifier: MIT */
// Channel layouts, one table of them (name, mask, Blu-ray slots), and the
// mapping from an input's layout to the channel order that the target form
// expects. A new layout is one row of the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevak_tool {

// Speaker positions, as the bits of the WAVE_FORMAT_EXTENSIBLE channel mask.
enum speaker : uint32_t {
    FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, FLC = 0x40, FRC = 0x80,
    BC = 0x100, SL = 0x200, SR = 0x400, TC = 0x800, TFL = 0x1000, TFC = 0x2000, TFR = 0x4000,
    TBL = 0x8000, TBC = 0x10000, TBR = 0x20000,
    UNKNOWN = 0x80000000u,  // a channel the file declares with no position we know
};

// One position per channel, in the order the channels are stored.
using channel_layout = std::vector<uint32_t>;

// The positions of a WAVE_FORMAT_EXTENSIBLE mask, lowest bit first, for
// `channels` channels; empty when the mask does not name every channel.
channel_layout layout_from_mask(uint32_t mask, uint32_t channels);

// The layout a file without a declaration has: the WAV default for the
// count, or empty for counts without one.
channel_layout default_layout(uint32_t channels);

// The order Vorbis and Opus streams keep for `channels` channels when they
// state none: L C R for three, L C R Ls Rs LFE for six, and so on.
channel_layout vorbis_layout(uint32_t channels);

// The channel assignment an HDMV LPCM frame header states for the layout
// of a WAVE_FORMAT_EXTENSIBLE mask; 0 for one BDAV does not take.
uint32_t hdmv_assignment(uint32_t mask);

// The layouts BDAV carries with a silent pad channel, every name of them:
// "mono, 3.0, ... and 7.0".
std::string bdav_padded_names();

// Names --layout accepts (for the option's check and the help text).
const std::vector<std::string> &layout_names();

// The layout that --layout NAME states, if NAME is one we know.
std::optional<channel_layout> named_layout(const std::string &name);

// A short name for the summary and for messages: "5.1(side)", or the
// positions ("FL+FR+LFE") where the layout has no name.
std::string describe_layout(const channel_layout &layout);

// Where each output channel comes from: an input channel index, or -1 for
// silence.
struct channel_plan {
    std::vector<int> from;
    bool identity(uint32_t in_channels) const;
};

// The plan that puts `layout` (empty: the default for the count) into the
// target's order. DVD and WAV take any layout of 1 to 8 channels in mask
// order. BDAV takes the layouts a Blu-ray stream carries, in its slots,
// with a silent channel for odd ones (mono as stereo with a silent right);
// any other is refused, empty with the reason in `why`. Other counts pass
// through as they are (the module's checks name them).
std::optional<channel_plan> plan_channels(const channel_layout &layout, uint32_t channels, bool bdav,
                                          std::string &why);

}  // namespace brevak_tool
