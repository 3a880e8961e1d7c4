// SPDX-License-Identifier: MIT
#include "audio/channel_layouts.h"

#include <algorithm>
#include <bit>

namespace brevak_tool {
namespace {

// The silent channel a Blu-ray stream gets for an odd layout.
constexpr uint32_t PAD = 0;

struct layout_row {
    const char *name;
    uint32_t mask;  // channels in mask order, as WAVE_FORMAT_EXTENSIBLE stores them (DVD's order too)
    // BDAV: the Blu-ray slots in stream order (PAD: silence), the even
    // count Blu-ray LPCM stores; bdav_slots 0: BDAV does not take it.
    uint32_t bdav[8];
    uint32_t bdav_slots;
    // Its channel assignment in the header of each frame of an HDMV LPCM
    // stream (0 where BDAV does not take it). The side and back variants
    // share one: decoders name 2/2, 3/2 and 3/2+LFE quad(side), 5.0(side)
    // and 5.1(side).
    uint32_t hdmv_code;
};

// The first name of a mask is the one shown; later ones are accepted too.
// The Blu-ray slots are the ones Blu-ray players read (as ffmpeg's
// pcm_bluray writes them).
constexpr layout_row layout_table[] = {
    {"mono", FC, {FC, PAD}, 2, 1},
    {"stereo", FL | FR, {FL, FR}, 2, 3},
    {"2.1", FL | FR | LFE, {}, 0, 0},
    {"3.0", FL | FR | FC, {FL, FR, FC, PAD}, 4, 4},
    {"3.0(back)", FL | FR | BC, {FL, FR, BC, PAD}, 4, 5},
    {"3.1", FL | FR | FC | LFE, {}, 0, 0},
    {"4.0", FL | FR | FC | BC, {FL, FR, FC, BC}, 4, 6},
    {"4.1", FL | FR | FC | LFE | BC, {}, 0, 0},
    {"quad", FL | FR | BL | BR, {FL, FR, BL, BR}, 4, 7},
    {"quad(side)", FL | FR | SL | SR, {FL, FR, SL, SR}, 4, 7},
    {"5.0", FL | FR | FC | BL | BR, {FL, FR, FC, BL, BR, PAD}, 6, 8},
    {"5.0(back)", FL | FR | FC | BL | BR, {FL, FR, FC, BL, BR, PAD}, 6, 8},
    {"5.0(side)", FL | FR | FC | SL | SR, {FL, FR, FC, SL, SR, PAD}, 6, 8},
    {"5.1", FL | FR | FC | LFE | BL | BR, {FL, FR, FC, BL, BR, LFE}, 6, 9},
    {"5.1(back)", FL | FR | FC | LFE | BL | BR, {FL, FR, FC, BL, BR, LFE}, 6, 9},
    {"5.1(side)", FL | FR | FC | LFE | SL | SR, {FL, FR, FC, SL, SR, LFE}, 6, 9},
    {"6.0", FL | FR | FC | BC | SL | SR, {}, 0, 0},
    {"6.0(front)", FL | FR | FLC | FRC | SL | SR, {}, 0, 0},
    {"hexagonal", FL | FR | FC | BL | BR | BC, {}, 0, 0},
    {"6.1", FL | FR | FC | LFE | BC | SL | SR, {}, 0, 0},
    {"6.1(back)", FL | FR | FC | LFE | BL | BR | BC, {}, 0, 0},
    {"6.1(front)", FL | FR | LFE | FLC | FRC | SL | SR, {}, 0, 0},
    {"7.0", FL | FR | FC | BL | BR | SL | SR, {FL, FR, FC, SL, BL, BR, SR, PAD}, 8, 10},
    {"7.0(front)", FL | FR | FC | FLC | FRC | SL | SR, {}, 0, 0},
    {"7.1", FL | FR | FC | LFE | BL | BR | SL | SR, {FL, FR, FC, SL, BL, BR, SR, LFE}, 8, 11},
    {"7.1(wide)", FL | FR | FC | LFE | BL | BR | FLC | FRC, {}, 0, 0},
    {"7.1(wide-side)", FL | FR | FC | LFE | FLC | FRC | SL | SR, {}, 0, 0},
    {"octagonal", FL | FR | FC | BL | BR | BC | SL | SR, {}, 0, 0},
};

// The defaults of a file that declares no layout, by channel count.
constexpr const char *default_names[] = {"mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};

const char *position_name(uint32_t p) {
    switch (p) {
    case FL: return "FL";
    case FR: return "FR";
    case FC: return "FC";
    case LFE: return "LFE";
    case BL: return "BL";
    case BR: return "BR";
    case FLC: return "FLC";
    case FRC: return "FRC";
    case BC: return "BC";
    case SL: return "SL";
    case SR: return "SR";
    case TC: return "TC";
    case TFL: return "TFL";
    case TFC: return "TFC";
    case TFR: return "TFR";
    case TBL: return "TBL";
    case TBC: return "TBC";
    case TBR: return "TBR";
    default: return "?";
    }
}

channel_layout layout_of_mask(uint32_t mask) {
    channel_layout out;
    for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1)
        if ((mask & bit) != 0) out.push_back(bit);
    return out;
}

int index_of(const channel_layout &layout, uint32_t position) {
    const auto it = std::find(layout.begin(), layout.end(), position);
    return it == layout.end() ? -1 : static_cast<int>(it - layout.begin());
}

// The row of a layout's positions, whatever their order; null for a
// layout with a position twice, one we do not know, or no name.
const layout_row *row_of(const channel_layout &layout) {
    uint32_t mask = 0;
    for (const uint32_t p : layout) {
        if ((mask & p) != 0 || p == UNKNOWN) return nullptr;
        mask |= p;
    }
    for (const auto &row : layout_table)
        if (row.mask == mask) return &row;
    return nullptr;
}

// The names of the layouts BDAV takes, each mask once (by its first name).
std::string bdav_names() {
    std::string out;
    for (const auto &row : layout_table)
        if (row.bdav_slots != 0 && row_of(layout_of_mask(row.mask)) == &row)
            out += std::string(out.empty() ? "" : ", ") + row.name;
    return out;
}

}  // namespace

uint32_t hdmv_assignment(uint32_t mask) {
    for (const auto &row : layout_table)
        if (row.mask == mask && row.bdav_slots != 0) return row.hdmv_code;
    return 0;
}

std::string bdav_padded_names() {
    std::vector<std::string> names;
    for (const auto &row : layout_table)
        if (row.bdav_slots != 0 && static_cast<uint32_t>(std::popcount(row.mask)) < row.bdav_slots)
            names.emplace_back(row.name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

const std::vector<std::string> &layout_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto &n : layout_table) v.emplace_back(n.name);
        return v;
    }();
    return names;
}

channel_layout layout_from_mask(uint32_t mask, uint32_t channels) {
    channel_layout out = layout_of_mask(mask);
    if (out.size() < channels) return {};
    out.resize(channels);
    return out;
}

channel_layout default_layout(uint32_t channels) {
    if (channels == 0 || channels > std::size(default_names)) return {};
    return *named_layout(default_names[channels - 1]);
}

channel_layout vorbis_layout(uint32_t channels) {
    switch (channels) {
    case 3: return {FL, FC, FR};
    case 5: return {FL, FC, FR, BL, BR};
    case 6: return {FL, FC, FR, BL, BR, LFE};
    case 7: return {FL, FC, FR, SL, SR, BC, LFE};
    case 8: return {FL, FC, FR, SL, SR, BL, BR, LFE};
    default: return default_layout(channels);
    }
}

std::optional<channel_layout> named_layout(const std::string &name) {
    for (const auto &n : layout_table)
        if (name == n.name) return layout_of_mask(n.mask);
    return {};
}

std::string describe_layout(const channel_layout &layout) {
    if (layout.empty()) return "unknown";
    // Named by the positions it holds, in whatever order it stores them.
    if (const layout_row *row = row_of(layout)) return row->name;
    std::string out;
    for (const uint32_t p : layout) {
        if (!out.empty()) out += '+';
        out += position_name(p);
    }
    return out;
}

bool channel_plan::identity(uint32_t in_channels) const {
    if (from.size() != in_channels) return false;
    for (size_t i = 0; i < from.size(); ++i)
        if (from[i] != static_cast<int>(i)) return false;
    return true;
}

std::optional<channel_plan> plan_channels(const channel_layout &layout, uint32_t channels, bool bdav,
                                          std::string &why) {
    channel_plan plan;
    const auto pass = [&] {
        for (uint32_t c = 0; c < channels; ++c) plan.from.push_back(static_cast<int>(c));
        return plan;
    };
    if (channels == 0 || channels > 8) return pass();
    const channel_layout &l = layout.empty() ? default_layout(channels) : layout;
    const layout_row *row = row_of(l);
    if (!bdav) {
        // DVD and WAV: mask order. A layout with positions twice or unknown
        // has no such order and passes as it is.
        channel_layout sorted = l;
        std::sort(sorted.begin(), sorted.end());
        if (l.size() != channels || std::find(l.begin(), l.end(), UNKNOWN) != l.end() ||
            std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return pass();
        for (const uint32_t p : sorted) plan.from.push_back(index_of(l, p));
        return plan;
    }
    if (row == nullptr || row->bdav_slots == 0 || l.size() != channels) {
        why = "its layout " + describe_layout(l) +
              " cannot be carried as Blu-ray LPCM without losing or mislabelling a channel; BDAV takes " +
              bdav_names() + " (--layout states the layout, --keep-channels hands the channels over as they are)";
        return {};
    }
    for (uint32_t s = 0; s < row->bdav_slots; ++s)
        plan.from.push_back(row->bdav[s] == PAD ? -1 : index_of(l, row->bdav[s]));
    return plan;
}

}  // namespace brevak_tool
