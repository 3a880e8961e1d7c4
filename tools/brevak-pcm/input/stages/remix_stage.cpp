// SPDX-License-Identifier: MIT
#include "input/stages/remix_stage.h"

#include <algorithm>

namespace brevak_tool {
namespace {

// 1/sqrt(2): -3.01 dB, the gain that keeps the power of what is folded in
// (10^(-3/20) would be 0.7079).
constexpr double k = 0.70710678118654752440;

struct term {
    uint32_t from;
    double gain;
};

// Fixed-size so that the table is plain data; a gain of 0 and a position
// of 0 end the lists.
struct rule {
    uint32_t to;
    term terms[4];
};

struct preset_row {
    const char *preset;
    uint32_t from;  // the layout's mask
    rule rules[8];
};

// ITU-R BS.775 Lo/Ro for 5.1 (LFE dropped); 7.1 folds its backs into its
// sides first (BS.775 has no 7.1 rule); 6.1's back centre goes into both
// backs, as Blu-ray authors make 7.1 of it; mono goes to both sides.
constexpr preset_row presets[] = {
    {"stereo", FC, {{FL, {{FC, k}}}, {FR, {{FC, k}}}}},
    {"stereo", FL | FR | FC | LFE | BL | BR, {{FL, {{FL, 1}, {FC, k}, {BL, k}}}, {FR, {{FR, 1}, {FC, k}, {BR, k}}}}},
    {"stereo", FL | FR | FC | LFE | SL | SR, {{FL, {{FL, 1}, {FC, k}, {SL, k}}}, {FR, {{FR, 1}, {FC, k}, {SR, k}}}}},
    {"stereo",
     FL | FR | FC | LFE | BL | BR | SL | SR,
     {{FL, {{FL, 1}, {FC, k}, {SL, k}, {BL, k * k}}}, {FR, {{FR, 1}, {FC, k}, {SR, k}, {BR, k * k}}}}},
    {"5.1",
     FL | FR | FC | LFE | BL | BR | SL | SR,
     {{FL, {{FL, 1}}},
      {FR, {{FR, 1}}},
      {FC, {{FC, 1}}},
      {LFE, {{LFE, 1}}},
      {SL, {{SL, 1}, {BL, k}}},
      {SR, {{SR, 1}, {BR, k}}}}},
    {"7.1",
     FL | FR | FC | LFE | BC | SL | SR,
     {{FL, {{FL, 1}}},
      {FR, {{FR, 1}}},
      {FC, {{FC, 1}}},
      {LFE, {{LFE, 1}}},
      {BL, {{BC, k}}},
      {BR, {{BC, k}}},
      {SL, {{SL, 1}}},
      {SR, {{SR, 1}}}}},
};

uint32_t mask_of(const channel_layout &l) {
    uint32_t mask = 0;
    for (const uint32_t p : l) {
        if (p == UNKNOWN || (mask & p) != 0) return 0;
        mask |= p;
    }
    return mask;
}

std::string sources_of(const std::string &preset) {
    std::string out;
    for (const preset_row &row : presets)
        if (preset == row.preset) {
            channel_layout l;
            for (uint32_t bit = 1; bit != 0 && bit <= row.from; bit <<= 1)
                if ((row.from & bit) != 0) l.push_back(bit);
            out += (out.empty() ? "" : ", ") + describe_layout(l);
        }
    return out;
}

}  // namespace

remix_matrix remix_matrix::through(const std::vector<int> &picks, uint32_t channels) const {
    remix_matrix out{channels, rows};
    for (auto &row : out.rows)
        for (auto &t : row) t.first = static_cast<uint32_t>(picks[t.first]);
    return out;
}

std::optional<remix_plan> plan_remix(const std::string &preset, const channel_layout &from, std::string &why) {
    const uint32_t mask = mask_of(from);
    for (const preset_row &row : presets) {
        if (preset != row.preset || row.from != mask) continue;
        remix_plan plan;
        plan.matrix.in_channels = static_cast<uint32_t>(from.size());
        for (const rule &r : row.rules) {
            if (r.to == 0) break;
            plan.to.push_back(r.to);
            auto &terms = plan.matrix.rows.emplace_back();
            for (const term &t : r.terms) {
                if (t.gain == 0) break;
                const auto at = std::find(from.begin(), from.end(), t.from);
                terms.emplace_back(static_cast<uint32_t>(at - from.begin()), static_cast<float>(t.gain));
            }
        }
        return plan;
    }
    why = "--remix " + preset + " takes " + sources_of(preset) + "; the input is " + describe_layout(from) +
          " (--layout states the input's layout)";
    return {};
}

long remix_stage::next(const float **data) {
    const float *in = nullptr;
    const long frames = in_.next(&in);
    if (frames <= 0) {
        if (frames < 0) error = in_.error;
        return frames;
    }
    const size_t in_ch = m_.in_channels, out_ch = m_.rows.size();
    out_.resize(static_cast<size_t>(frames) * out_ch);
    float *o = out_.data();
    for (long f = 0; f < frames; ++f, in += in_ch)
        for (const auto &row : m_.rows) {
            float v = 0;
            for (const auto &[c, gain] : row) v += in[c] * gain;
            *o++ = v;
        }
    *data = out_.data();
    return frames;
}

}  // namespace brevak_tool
