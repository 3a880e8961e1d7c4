/* SPDX-License-Identifier: MIT */
// A test fixture with one audio object on a recording host and stream. On
// tear-down the object is released, and no block may be left allocated,
// no buffer misused and no uninitialised byte handed to the host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/fake_host.h"

namespace fake {

class SessionTest : public ::testing::Test {
protected:
    Host host;
    Stream stream{16384};
    audio_object *a = nullptr;

    void open(const brevak_settings &s, uint32_t rate = 48000) {
        a = brevakNew(host.lookup(), &s, nullptr, nullptr, rate);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
        stream.clear_events();
    }
    int32_t put(const std::vector<uint8_t> &b) {
        return brevakPutBytes(a, b.data(), static_cast<uint32_t>(b.size()));
    }
    void TearDown() override {
        brevakFree(a);
        EXPECT_TRUE(host.live.empty()) << "every block goes back through free";
        EXPECT_EQ(host.bad_frees, 0);
        EXPECT_FALSE(stream.misuse);
        for (const Event &e : stream.events) {
            if (e.kind == Event::mark) {
                EXPECT_EQ(std::count(e.unit.reserved, e.unit.reserved + 4, 0), 4)
                    << "no stray bytes reach the host";
            }
        }
    }
};

}  // namespace fake
