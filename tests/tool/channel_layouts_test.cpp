// SPDX-License-Identifier: MIT
// Where each output channel comes from, for the layouts people have and
// the orders the forms take; and the layouts that cannot be carried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/channel_layouts.h"

namespace {

using namespace brevak_tool;

struct Case {
    const char *name;
    channel_layout layout;  // empty: the file declares none
    uint32_t channels;
    bool bdav;
    std::vector<int> from;  // empty: refused
};

TEST(PlanChannels, PutsEachLayoutIntoTheFormsOrder) {
    const Case cases[] = {
        {"mono to DVD", {FC}, 1, false, {0}},
        {"any one channel to DVD", {FL}, 1, false, {0}},
        {"stereo", {FL, FR}, 2, false, {0, 1}},
        {"FC and LFE to DVD", {FC, LFE}, 2, false, {0, 1}},
        {"5.1 to DVD keeps mask order", {FL, FR, FC, LFE, BL, BR}, 6, false, {0, 1, 2, 3, 4, 5}},
        {"6.0 to DVD", {FL, FR, FC, BC, SL, SR}, 6, false, {0, 1, 2, 3, 4, 5}},
        {"Vorbis 5.1 order to DVD", {FL, FC, FR, BL, BR, LFE}, 6, false, {0, 2, 1, 5, 3, 4}},
        {"Vorbis 7.1 order to DVD", {FL, FC, FR, SL, SR, BL, BR, LFE}, 8, false, {0, 2, 1, 7, 5, 6, 3, 4}},
        {"unknown positions pass to DVD", {UNKNOWN, UNKNOWN, UNKNOWN}, 3, false, {0, 1, 2}},
        // The Blu-ray slots of the ten layouts BDAV carries (-1: the pad).
        {"mono to BDAV", {FC}, 1, true, {0, -1}},
        {"undeclared stereo to BDAV", {}, 2, true, {0, 1}},
        {"3.0 to BDAV", {FL, FR, FC}, 3, true, {0, 1, 2, -1}},
        {"3.0(back) to BDAV", {FL, FR, BC}, 3, true, {0, 1, 2, -1}},
        {"4.0 to BDAV", {FL, FR, FC, BC}, 4, true, {0, 1, 2, 3}},
        {"quad to BDAV", {FL, FR, BL, BR}, 4, true, {0, 1, 2, 3}},
        {"quad(side) to BDAV", {FL, FR, SL, SR}, 4, true, {0, 1, 2, 3}},
        {"5.0 to BDAV", {FL, FR, FC, BL, BR}, 5, true, {0, 1, 2, 3, 4, -1}},
        {"5.0(side) to BDAV", {FL, FR, FC, SL, SR}, 5, true, {0, 1, 2, 3, 4, -1}},
        {"5.1 to BDAV moves LFE last", {FL, FR, FC, LFE, BL, BR}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"5.1(side) to BDAV", {FL, FR, FC, LFE, SL, SR}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"undeclared six channels are 5.1", {}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"7.0 to BDAV", {FL, FR, FC, BL, BR, SL, SR}, 7, true, {0, 1, 2, 5, 3, 4, 6, -1}},
        {"7.1 to BDAV", {FL, FR, FC, LFE, BL, BR, SL, SR}, 8, true, {0, 1, 2, 6, 4, 5, 7, 3}},
        {"undeclared eight channels are 7.1", {}, 8, true, {0, 1, 2, 6, 4, 5, 7, 3}},
        {"2.1 to BDAV", {FL, FR, LFE}, 3, true, {}},
        {"6.0 to BDAV", {FL, FR, FC, BC, SL, SR}, 6, true, {}},
        {"undeclared seven channels (6.1) to BDAV", {}, 7, true, {}},
        {"7.1(wide) to BDAV", {FL, FR, FC, LFE, BL, BR, FLC, FRC}, 8, true, {}},
        {"a mono file that is not centre to BDAV", {FL}, 1, true, {}},
        {"nine channels pass as they are", {}, 9, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto plan = plan_channels(c.layout, c.channels, c.bdav, why);
        if (c.from.empty()) {
            EXPECT_FALSE(plan) << c.name;
            EXPECT_NE(why.find("without losing or mislabelling a channel; BDAV takes mono, stereo, 3.0, "
                               "3.0(back), 4.0, quad, quad(side), 5.0, 5.0(side), 5.1, 5.1(side), 7.0, 7.1 "),
                      std::string::npos)
                << c.name << ": " << why;
        } else {
            ASSERT_TRUE(plan) << c.name << ": " << why;
            EXPECT_EQ(plan->from, c.from) << c.name;
        }
    }
}

TEST(PlanChannels, IdentityOnlyWhenEveryChannelStaysPut) {
    EXPECT_TRUE((channel_plan{{0, 1, 2}}).identity(3));
    EXPECT_FALSE((channel_plan{{0, 1}}).identity(3));
    EXPECT_FALSE((channel_plan{{0, -1}}).identity(2));
    EXPECT_FALSE((channel_plan{{1, 0}}).identity(2));
}

TEST(Layouts, MasksAndNamesMeetAndDescribeThemselves) {
    EXPECT_EQ(layout_from_mask(0x3F, 6), (channel_layout{FL, FR, FC, LFE, BL, BR}));
    EXPECT_EQ(layout_from_mask(0x3, 3), channel_layout{}) << "a mask that names too few";
    EXPECT_EQ(layout_from_mask(0x60F, 4), (channel_layout{FL, FR, FC, LFE})) << "more positions: the first";
    EXPECT_EQ(describe_layout(*named_layout("5.1(side)")), "5.1(side)");
    EXPECT_EQ(describe_layout(*named_layout("5.1(back)")), "5.1") << "an alias shows the first name";
    EXPECT_EQ(describe_layout({FL, FR, TC}), "FL+FR+TC");
    // The defaults for each count, as a file without a declaration has them.
    const char *defaults[] = {"mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
    for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(describe_layout(default_layout(n)), defaults[n - 1]);
    EXPECT_TRUE(default_layout(9).empty());
    EXPECT_FALSE(named_layout("5.2"));
}

}  // namespace
