// SPDX-License-Identifier: MIT
#include "input/readers/chan_chunk.h"

#include <bit>
#include <cstring>
#include <vector>

#include "brevak/byte_order.h"

namespace brevak_tool {
namespace {

using brevak::bytes::be32;

// CoreAudio's layout tags (the tag's high 16 bits; the low 16 are the
// count) and the positions each names, as ffmpeg reads them: the channels
// in mask order. ffmpeg writes its files that way and reads them back so,
// and it is the writer of most multichannel AIFF and CAF a disc author
// meets.
struct tag_row {
    uint16_t id;
    uint32_t mask;
};
constexpr tag_row tag_table[] = {
    {100, FC},  // mono
    {101, FL | FR}, {102, FL | FR}, {103, FL | FR}, {106, FL | FR},  // stereo, headphones, matrix, binaural
    {149, FC | LFE},
    {113, FL | FR | FC}, {114, FL | FR | FC}, {150, FL | FR | FC},
    {131, FL | FR | BC}, {133, FL | FR | LFE},
    {108, FL | FR | BL | BR},                                      // quadraphonic
    {132, FL | FR | SL | SR},                                      // ITU 2.2
    {115, FL | FR | FC | BC}, {116, FL | FR | FC | BC}, {151, FL | FR | FC | BC},
    {136, FL | FR | FC | LFE}, {152, FL | FR | FC | LFE}, {168, FL | FR | FC | LFE},
    {134, FL | FR | LFE | BC}, {153, FL | FR | LFE | BC},
    {109, FL | FR | FC | BL | BR},                                 // pentagonal
    {117, FL | FR | FC | SL | SR}, {118, FL | FR | FC | SL | SR}, {119, FL | FR | FC | SL | SR},
    {120, FL | FR | FC | SL | SR},
    {135, FL | FR | LFE | SL | SR}, {138, FL | FR | LFE | SL | SR},
    {137, FL | FR | FC | LFE | BC}, {154, FL | FR | FC | LFE | BC}, {169, FL | FR | FC | LFE | BC},
    {121, FL | FR | FC | LFE | SL | SR}, {122, FL | FR | FC | LFE | SL | SR},
    {123, FL | FR | FC | LFE | SL | SR}, {124, FL | FR | FC | LFE | SL | SR},
    {110, FL | FR | FC | BL | BR | BC}, {172, FL | FR | FC | BL | BR | BC},  // hexagonal
    {139, FL | FR | FC | BC | SL | SR}, {141, FL | FR | FC | BC | SL | SR}, {155, FL | FR | FC | BC | SL | SR},
    {170, FL | FR | FLC | FRC | SL | SR},
    {171, FL | FR | FC | BL | BR | TC},
    {125, FL | FR | FC | LFE | BC | SL | SR}, {142, FL | FR | FC | LFE | BC | SL | SR},
    {157, FL | FR | FC | LFE | BC | SL | SR}, {182, FL | FR | FC | LFE | BC | SL | SR},
    {140, FL | FR | FC | BL | BR | SL | SR}, {143, FL | FR | FC | BL | BR | SL | SR},
    {156, FL | FR | FC | BL | BR | SL | SR},
    {148, FL | FR | FC | FLC | FRC | SL | SR}, {176, FL | FR | FC | FLC | FRC | SL | SR},
    {158, FL | FR | FC | LFE | SL | SR | TC}, {159, FL | FR | FC | LFE | SL | SR | TFC},
    {173, FL | FR | LFE | FLC | FRC | SL | SR},
    {174, FL | FR | FC | LFE | BL | BR | TC}, {175, FL | FR | FC | LFE | BL | BR | BC},
    {111, FL | FR | FC | BL | BR | BC | SL | SR}, {144, FL | FR | FC | BL | BR | BC | SL | SR},  // octagonal
    {112, FL | FR | BL | BR | TFL | TFR | TBL | TBR},                                         // cube
    {128, FL | FR | FC | LFE | BL | BR | SL | SR}, {160, FL | FR | FC | LFE | BL | BR | SL | SR},
    {126, FL | FR | FC | LFE | FLC | FRC | SL | SR}, {127, FL | FR | FC | LFE | FLC | FRC | SL | SR},
    {129, FL | FR | FC | LFE | FLC | FRC | SL | SR}, {161, FL | FR | FC | LFE | FLC | FRC | SL | SR},
    {177, FL | FR | FC | LFE | FLC | FRC | SL | SR},
    {164, FL | FR | FC | LFE | SL | SR | TFL | TFR}, {165, FL | FR | FC | LFE | BC | SL | SR | TC},
    {166, FL | FR | FC | LFE | BC | SL | SR | TFC}, {167, FL | FR | FC | LFE | SL | SR | TC | TFC},
    {178, FL | FR | BL | BR | FLC | FRC | SL | SR}, {179, FL | FR | FC | FLC | FRC | BC | SL | SR},
};

constexpr uint32_t use_descriptions = 0, use_bitmap = 1 << 16;
constexpr uint16_t discrete_in_order = 147, unknown_tag = 0xFFFF;

stated_layout unreadable(std::string why) {
    return {stated_layout::kind::unreadable, {}, std::move(why)};
}

stated_layout from_mask(uint32_t mask, uint32_t channels, const std::string &what) {
    if (static_cast<uint32_t>(std::popcount(mask)) != channels)
        return unreadable(what + " names " + std::to_string(std::popcount(mask)) + " channels, the file has " +
                          std::to_string(channels));
    return {stated_layout::kind::layout, layout_from_mask(mask, channels), {}};
}

// One label per channel, in the channels' order: CoreAudio's labels 1 to
// 18 are the speaker positions of the WAVE_FORMAT_EXTENSIBLE mask, in its
// order. Any other label (ambisonics, Lt/Rt, discrete) has no position.
stated_layout from_descriptions(const uint8_t *p, size_t size, uint32_t count, uint32_t channels) {
    if (count != channels)
        return unreadable("a channel layout of " + std::to_string(count) + " channel descriptions for " +
                          std::to_string(channels) + " channels");
    if (size < 12 + uint64_t{count} * 20) return unreadable("a channel layout chunk cut short");
    channel_layout out;
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t label = be32(p + 12 + 20 * c);
        if (label < 1 || label > 18)
            return unreadable("channel " + std::to_string(c) + " labelled " + std::to_string(label) +
                              ", which has no speaker position");
        out.push_back(uint32_t{1} << (label - 1));
    }
    return {stated_layout::kind::layout, std::move(out), {}};
}

// Chunks of an AIFF (32-bit sizes, padded to even) or CAF (64-bit sizes)
// file, walked from `at` to the end; the chan chunk's body, if any.
bool find_chunk(const read_at_fn &read, bool caf, std::vector<uint8_t> &body) {
    uint64_t at = caf ? 8 : 12;
    const char *want = caf ? "chan" : "CHAN";
    for (int guard = 0; guard < 4096; ++guard) {
        uint8_t h[12];
        if (!read(at, h, caf ? 12 : 8)) return false;
        const uint64_t size = caf ? uint64_t{be32(h + 4)} << 32 | be32(h + 8) : be32(h + 4);
        const uint64_t body_at = at + (caf ? 12 : 8);
        if (std::memcmp(h, want, 4) == 0) {
            // A layout chunk is small: 12 bytes and 20 for each description.
            if (size > (1u << 20)) return false;
            body.resize(static_cast<size_t>(size));
            return read(body_at, body.data(), body.size());
        }
        // CAF's data chunk may run to the end (size -1); the layout comes
        // before it in the files that have one.
        if (caf && std::memcmp(h, "data", 4) == 0 && size == UINT64_MAX) return false;
        at = body_at + size + (!caf && size % 2 != 0 ? 1 : 0);
    }
    return false;
}

}  // namespace

stated_layout chan_layout(const uint8_t *p, size_t size, uint32_t channels) {
    if (size < 12) return unreadable("a channel layout chunk of " + std::to_string(size) + " bytes");
    const uint32_t tag = be32(p), bitmap = be32(p + 4), count = be32(p + 8);
    if (tag == use_descriptions) return from_descriptions(p, size, count, channels);
    if (tag == use_bitmap) {
        // Bits past the 18 positions name speakers we have no place for.
        if ((bitmap >> 18) != 0) return unreadable("a channel bitmap with speakers past the 18 known ones");
        return from_mask(bitmap, channels, "the channel bitmap");
    }
    const auto id = static_cast<uint16_t>(tag >> 16);
    const uint32_t tag_channels = tag & 0xFFFF;
    if (id == unknown_tag || id == discrete_in_order) return {};  // no positions stated
    for (const tag_row &row : tag_table)
        if (row.id == id) {
            if (tag_channels != channels)
                return unreadable("a channel layout tag for " + std::to_string(tag_channels) + " channels");
            return from_mask(row.mask, channels, "the channel layout tag");
        }
    return unreadable("the channel layout tag " + std::to_string(id) + " (" + std::to_string(tag_channels) +
                      " channels), which the tool does not know");
}

stated_layout aiff_caf_layout(const read_at_fn &read, uint32_t channels) {
    uint8_t head[12];
    if (!read(0, head, sizeof head)) return {};
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    const bool caf = std::memcmp(head, "caff", 4) == 0;
    if (!aiff && !caf) return {};
    std::vector<uint8_t> body;
    if (!find_chunk(read, caf, body)) return {};
    stated_layout s = chan_layout(body.data(), body.size(), channels);
    if (s.what == stated_layout::kind::unreadable) s.why = (caf ? "its chan chunk states " : "its CHAN chunk states ") + s.why;
    return s;
}

}  // namespace brevak_tool
