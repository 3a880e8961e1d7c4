// SPDX-License-Identifier: MIT
// The stages that place audio in time and mix channels, on blocks of odd
// sizes: every cut and every pad must fall on the right frame whatever the
// block boundaries, which the end-to-end tests (1 MiB blocks) do not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "input/stages/remix_stage.h"
#include "input/stages/timing_stage.h"
#include "input/stages/trim_stage.h"

namespace {

using namespace brevak_tool;

constexpr size_t frame = 4;  // two 16-bit channels

// Frame i holds i + 1 in its first 4 bytes' low 32 bits: never silence.
std::vector<uint8_t> frames_from(uint64_t first, uint64_t n) {
    std::vector<uint8_t> out(n * frame);
    for (uint64_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint32_t>(first + i + 1);
        std::memcpy(out.data() + i * frame, &v, frame);
    }
    return out;
}

// Hands out `total` frames in blocks of the sizes given, in turn.
class fake_reader final : public block_reader {
public:
    fake_reader(uint64_t total, std::vector<uint64_t> blocks, bool known) : total_(total), blocks_(std::move(blocks)) {
        facts.rate = 48000;
        facts.channels = 2;
        if (known) facts.frames = total;
    }
    long next(const uint8_t **data) override {
        ++calls;
        const uint64_t n = std::min(blocks_[turn_++ % blocks_.size()], total_ - pos_);
        block_ = frames_from(pos_, n);
        pos_ += n;
        *data = block_.data();
        return static_cast<long>(block_.size());
    }
    uint64_t bytes_read() const override { return pos_ * frame; }
    int calls = 0;
    uint64_t pos_ = 0;

private:
    uint64_t total_;
    std::vector<uint64_t> blocks_;
    size_t turn_ = 0;
    std::vector<uint8_t> block_;
};

std::vector<uint8_t> drain(byte_stage &s, std::string *error = nullptr) {
    std::vector<uint8_t> out;
    const uint8_t *data = nullptr;
    long n;
    while ((n = s.next(&data)) > 0) out.insert(out.end(), data, data + n);
    if (n < 0 && error != nullptr) *error = s.error;
    EXPECT_TRUE(n == 0 || error != nullptr) << s.error;
    return out;
}

TEST(TimingStage, PlacesEveryFrameWhateverTheBlocks) {
    const struct {
        uint64_t lead, skip;
        std::optional<uint64_t> length;
        uint64_t upstream;
    } cases[] = {
        {0, 0, std::nullopt, 1000},  {250, 0, std::nullopt, 1000}, {0, 333, std::nullopt, 1000},
        {0, 999, std::nullopt, 1000}, {0, 0, 1000, 1000},            {0, 0, 1, 1000},
        {0, 0, 1601, 1000},          {300, 0, 1200, 1000},          {300, 0, 200, 1000},
        {0, 700, 500, 1000},         {0, 1000, 64, 1000},           {0, 5000, 10, 1000},
        {100, 0, 100, 1000},
    };
    const std::vector<std::vector<uint64_t>> blockings = {{1}, {7, 1, 13}, {999}, {4096}};
    for (const auto &c : cases)
        for (const auto &blocks : blockings) {
            SCOPED_TRACE(testing::Message() << "lead " << c.lead << " skip " << c.skip << " length "
                                            << (c.length ? static_cast<int64_t>(*c.length) : -1) << " blocks of "
                                            << blocks[0]);
            // What it should be: silence, the frames from `skip`, cut or padded.
            std::vector<uint8_t> want(c.lead * frame, 0);
            if (c.skip < c.upstream) {
                const auto rest = frames_from(c.skip, c.upstream - c.skip);
                want.insert(want.end(), rest.begin(), rest.end());
            }
            if (c.length) want.resize(*c.length * frame, 0);
            fake_reader reader(c.upstream, blocks, true);
            timing_stage stage(std::make_unique<reader_bytes>(reader), {c.lead, c.skip, c.length}, frame);
            EXPECT_EQ(drain(stage), want);
            const timing_window w{c.lead, c.skip, c.length};
            EXPECT_EQ(w.frames(c.upstream), want.size() / frame);
            const uint64_t from_input = c.upstream > c.skip ? c.upstream - c.skip : 0;
            const uint64_t padded = c.length && c.lead + from_input < *c.length ? *c.length - c.lead - from_input : 0;
            EXPECT_EQ(stage.padded(), padded);
            // Nothing is read past what the length needs (and the block that holds it).
            if (c.length) {
                const uint64_t needed = c.skip + *c.length - std::min(*c.length, c.lead);
                const uint64_t block = *std::max_element(blocks.begin(), blocks.end());
                EXPECT_LE(reader.pos_, needed == c.skip && c.lead >= *c.length ? 0 : needed + block);
            }
        }
}

TEST(TrimStage, TakesItsPartWhateverTheBlocks) {
    const struct {
        uint64_t start;
        std::optional<uint64_t> end;
        uint64_t total;
    } cases[] = {{0, std::nullopt, 500}, {1, std::nullopt, 500}, {499, std::nullopt, 500},
                 {0, 1, 500},            {17, 18, 500},          {100, 400, 500},
                 {0, 500, 500},          {250, 500, 500}};
    const std::vector<std::vector<uint64_t>> blockings = {{1}, {3, 11}, {499}, {2048}};
    for (const auto &c : cases)
        for (const auto &blocks : blockings) {
            for (const bool known : {true, false}) {
                SCOPED_TRACE(testing::Message() << "start " << c.start << " end "
                                                << (c.end ? static_cast<int64_t>(*c.end) : -1) << " blocks of "
                                                << blocks[0] << (known ? "" : ", length unknown"));
                fake_reader reader(c.total, blocks, known);
                trim_stage trim(reader, c.start, c.end, "in.wav");
                const uint64_t last = c.end.value_or(c.total);
                if (known || c.end) {
                    EXPECT_EQ(trim.facts.frames, last - c.start);
                } else {
                    EXPECT_FALSE(trim.facts.frames);
                }
                reader_bytes bytes(trim);
                EXPECT_EQ(drain(bytes), frames_from(c.start, last - c.start));
            }
        }
}

TEST(TrimStage, AnInputThatEndsBeforeThePartFails) {
    const struct {
        uint64_t start;
        std::optional<uint64_t> end;
        const char *names;
    } cases[] = {{500, std::nullopt, "before --trim's start"},
                 {600, std::nullopt, "before --trim's start"},
                 {100, 501, "before --trim's end"}};
    for (const auto &c : cases) {
        fake_reader reader(500, {64}, false);
        trim_stage trim(reader, c.start, c.end, "in.wav");
        reader_bytes bytes(trim);
        std::string error;
        drain(bytes, &error);
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
        EXPECT_NE(error.find("in.wav: the input ends at sample frame 500"), std::string::npos) << error;
    }
}

// A float stage handing out the frames given, once.
class fake_floats final : public float_stage {
public:
    explicit fake_floats(std::vector<float> v, size_t channels) : v_(std::move(v)), ch_(channels) {}
    long next(const float **data) override {
        if (done_) return 0;
        done_ = true;
        *data = v_.data();
        return static_cast<long>(v_.size() / ch_);
    }

private:
    std::vector<float> v_;
    size_t ch_;
    bool done_ = false;
};

std::vector<float> mix(const std::string &preset, const channel_layout &from, const std::vector<float> &in) {
    std::string why;
    const auto plan = plan_remix(preset, from, why);
    EXPECT_TRUE(plan) << why;
    if (!plan) return {};
    fake_floats src(in, from.size());
    remix_stage stage(src, plan->matrix);
    const float *out = nullptr;
    const long n = stage.next(&out);
    return {out, out + n * static_cast<long>(plan->to.size())};
}

TEST(RemixStage, StereoOf71IsItsFoldTo51ThenBs775) {
    const channel_layout l71 = {FL, FR, FC, LFE, BL, BR, SL, SR};
    const std::vector<float> in = {0.11f, -0.23f, 0.31f, 0.9f, 0.05f, -0.41f, 0.17f, 0.29f};
    const auto direct = mix("stereo", l71, in);
    const auto five = mix("5.1", l71, in);
    const auto two = mix("stereo", {FL, FR, FC, LFE, SL, SR}, five);
    ASSERT_EQ(direct.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    for (size_t c = 0; c < 2; ++c) EXPECT_NEAR(direct[c], two[c], 1e-7f);
    // The LFE is dropped; the back centre of 6.1 goes to both backs.
    EXPECT_NEAR(direct[0], 0.11f + 0.70710678f * (0.31f + 0.17f) + 0.5f * 0.05f, 1e-7f);
    const auto seven = mix("7.1", {FL, FR, FC, LFE, BC, SL, SR}, {1, 2, 3, 4, 0.5f, 6, 7});
    EXPECT_EQ(seven, (std::vector<float>{1, 2, 3, 4, 0.5f * 0.70710678f, 0.5f * 0.70710678f, 6, 7}));
}

TEST(RemixStage, RefusesALayoutThePresetHasNoRuleFor) {
    const struct {
        const char *preset;
        channel_layout from;
        const char *why;
    } cases[] = {{"stereo", {FL, FR, BL, BR}, "--remix stereo takes mono, 5.1, 5.1(side), 7.1; the input is quad"},
                 {"stereo", {FL, FR}, "the input is stereo"},
                 {"5.1", {FL, FR, FC, LFE, BL, BR}, "--remix 5.1 takes 7.1;"},
                 {"7.1", {FL, FR, FC, LFE, BL, BR, BC}, "--remix 7.1 takes 6.1; the input is 6.1(back)"}};
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(plan_remix(c.preset, c.from, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

}  // namespace
