/* SPDX-License-Identifier: MIT */
// What the module takes, as plain constants that the module's checks and
// forms and the command-line host read alike: the sample rates, the rate
// emphasis needs, and the channel modes with the channels each carries.
#pragma once

#include <cstdint>

namespace brevak {

// The rates every form takes, lowest first.
inline constexpr uint32_t module_rates[] = {48000, 96000, 192000};
// The one rate pre-emphasis is allowed at.
inline constexpr uint32_t emphasis_only_at = 48000;

constexpr bool takes_rate(uint32_t rate) {
    for (uint32_t r : module_rates)
        if (r == rate) return true;
    return false;
}

// The channel modes: what each one carries. 0 to 7 carry 1 to 8 channels
// (the value the LPCM header's 3-bit field holds); 9 is stereo with another
// header bit. A mode not in this table is valid for no form.
struct channel_mode_row {
    uint32_t mode;
    uint32_t channels;
};
inline constexpr channel_mode_row channel_modes[] = {
    {.mode = 0, .channels = 1}, {.mode = 1, .channels = 2}, {.mode = 2, .channels = 3},
    {.mode = 3, .channels = 4}, {.mode = 4, .channels = 5}, {.mode = 5, .channels = 6},
    {.mode = 6, .channels = 7}, {.mode = 7, .channels = 8}, {.mode = 9, .channels = 2},
};

// Channels carried by a channel mode; 0 for a mode no form takes.
constexpr uint32_t channels_of(uint32_t channel_mode) {
    for (const channel_mode_row &row : channel_modes)
        if (row.mode == channel_mode) return row.channels;
    return 0;
}

// The first mode that carries `channels` (the plain one: 1 for stereo, not
// 9); none for a count no mode carries.
constexpr bool mode_of(uint32_t channels, uint32_t &mode) {
    for (const channel_mode_row &row : channel_modes)
        if (row.channels == channels) {
            mode = row.mode;
            return true;
        }
    return false;
}

}  // namespace brevak
