// SPDX-License-Identifier: MIT
// Where each output channel comes from, for the layouts people have and
// the orders the forms take; and the layouts that cannot be carried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_map.h"

namespace {

using namespace brevak_tool;

// One row of the plan table. The index into `from` is the output slot and the value is the input
// channel that fills it, so the Vorbis 5.1 row {0, 2, 1, 5, 3, 4} says that slot 1 (FR) takes
// input 2 and slot 3 (LFE) takes input 5.
struct Case {
    const char *name;
    channel_layout layout;  // empty: the file declares none
    // Given apart from the layout because an empty layout says nothing of the count: undeclared
    // six channels are planned as 5.1, undeclared seven are refused.
    uint32_t channels;
    // The same layout can need a different plan in each form: 5.1 keeps its order for DVD, while
    // BDAV moves LFE from input 3 to the last slot.
    bool bdav;
    std::vector<int> from;  // empty: refused
};

TEST(PlanChannels, PutsEachLayoutIntoTheFormsOrder) {
    const Case cases[] = {
        {"mono to DVD", {FC}, 1, false, {0}},
        {"mono to BDAV gets a silent right", {FC}, 1, true, {0, -1}},
        {"stereo", {FL, FR}, 2, false, {0, 1}},
        {"undeclared stereo", {}, 2, true, {0, 1}},
        {"5.1 to DVD keeps WAV order", {FL, FR, FC, LFE, BL, BR}, 6, false, {0, 1, 2, 3, 4, 5}},
        {"5.1 to BDAV moves LFE last", {FL, FR, FC, LFE, BL, BR}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"5.1(side) to BDAV", {FL, FR, FC, LFE, SL, SR}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"undeclared six channels are 5.1", {}, 6, true, {0, 1, 2, 4, 5, 3}},
        {"Vorbis order to DVD", {FL, FC, FR, BL, BR, LFE}, 6, false, {0, 2, 1, 5, 3, 4}},
        {"a mono file that is not centre", {FL}, 1, false, {}},
        {"6.0 has no LFE for 5.1", {FL, FR, FC, BC, SL, SR}, 6, false, {}},
        {"two fronts stated as 2.1 minus one", {FL, LFE}, 2, false, {}},
        {"four channels pass as they are", {FL, FR, BL, BR}, 4, true, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto plan = plan_channels(c.layout, c.channels, c.bdav, why);
        if (c.from.empty()) {
            EXPECT_FALSE(plan) << c.name;
            EXPECT_NE(why.find("without losing or mislabelling a channel"), std::string::npos) << c.name;
        } else {
            ASSERT_TRUE(plan) << c.name << ": " << why;
            EXPECT_EQ(plan->from, c.from) << c.name;
        }
    }
}

// A plan is the identity only if its length equals the channel count and each slot takes the input
// of its own number. {0, 1} against 3 fails on length, {0, -1} on the pad and {1, 0} on order.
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
    EXPECT_FALSE(named_layout("5.2"));
}

}  // namespace
