// SPDX-License-Identifier: MIT
#include "channel_map.h"

#include <algorithm>
#include <bit>

namespace brevak_tool {
namespace {

struct named {
    const char *name;
    uint32_t mask;  // channels in mask order, as WAVE_FORMAT_EXTENSIBLE stores them
};

// The first name of a mask is the one shown; later ones are accepted too.
constexpr named layout_table[] = {
    {"mono", FC},
    {"stereo", FL | FR},
    {"2.1", FL | FR | LFE},
    {"3.0", FL | FR | FC},
    {"3.1", FL | FR | FC | LFE},
    {"4.0", FL | FR | FC | BC},
    {"quad", FL | FR | BL | BR},
    {"quad(side)", FL | FR | SL | SR},
    {"5.0", FL | FR | FC | BL | BR},
    {"5.0(back)", FL | FR | FC | BL | BR},
    {"5.0(side)", FL | FR | FC | SL | SR},
    {"5.1", FL | FR | FC | LFE | BL | BR},
    {"5.1(back)", FL | FR | FC | LFE | BL | BR},
    {"5.1(side)", FL | FR | FC | LFE | SL | SR},
    {"6.0", FL | FR | FC | BC | SL | SR},
    {"hexagonal", FL | FR | FC | BL | BR | BC},
    {"6.1", FL | FR | FC | LFE | BC | SL | SR},
    {"6.1(back)", FL | FR | FC | LFE | BL | BR | BC},
    {"7.0", FL | FR | FC | BL | BR | SL | SR},
    {"7.1", FL | FR | FC | LFE | BL | BR | SL | SR},
    {"7.1(wide)", FL | FR | FC | LFE | BL | BR | FLC | FRC},
};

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

}  // namespace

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
    switch (channels) {
    case 1: return {FC};
    case 2: return {FL, FR};
    case 3: return layout_of_mask(FL | FR | FC);
    case 4: return layout_of_mask(FL | FR | BL | BR);
    case 5: return layout_of_mask(FL | FR | FC | BL | BR);
    case 6: return layout_of_mask(FL | FR | FC | LFE | BL | BR);
    case 7: return layout_of_mask(FL | FR | FC | LFE | BC | SL | SR);
    case 8: return layout_of_mask(FL | FR | FC | LFE | BL | BR | SL | SR);
    default: return {};
    }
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
    uint32_t mask = 0;
    bool distinct = true;
    for (const uint32_t p : layout) {
        if ((mask & p) != 0) distinct = false;
        mask |= p;
    }
    if (distinct && (mask & UNKNOWN) == 0)
        for (const auto &n : layout_table)
            if (n.mask == mask) return n.name;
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
    if (channels != 1 && channels != 2 && channels != 6) return pass();
    const channel_layout &l = layout.empty() ? default_layout(channels) : layout;

    // The positions each mode carries, in the target's order.
    channel_layout want;
    if (channels == 1) {
        want = {FC};
    } else if (channels == 2) {
        want = {FL, FR};
    } else {
        const bool back = index_of(l, BL) >= 0 && index_of(l, BR) >= 0;
        const uint32_t sl = back ? BL : SL, sr = back ? BR : SR;
        want = bdav ? channel_layout{FL, FR, FC, sl, sr, LFE} : channel_layout{FL, FR, FC, LFE, sl, sr};
    }
    for (const uint32_t p : want) {
        const int i = index_of(l, p);
        if (i < 0) {
            static constexpr const char *mode_name[] = {"mono", "stereo", "5.1"};
            why = "its layout " + describe_layout(l) + " cannot be carried as " +
                  mode_name[channels == 1 ? 0 : channels == 2 ? 1 : 2] +
                  " without losing or mislabelling a channel (--layout states the layout, "
                  "--keep-channels hands the channels over as they are)";
            return {};
        }
        plan.from.push_back(i);
    }
    if (bdav && channels == 1) plan.from.push_back(-1);
    return plan;
}

}  // namespace brevak_tool
