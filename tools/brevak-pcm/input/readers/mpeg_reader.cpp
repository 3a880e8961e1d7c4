// SPDX-License-Identifier: MIT
// MPEG audio (MP3, MP2) through libmpg123, fed from the descriptor as a
// stream, so that files and pipes read alike and to their real end.
// libsndfile counts MPEG frames from the file's size and its first frame's
// bitrate when no Xing, Info or VBRI frame states the count, and stops its
// reads at that estimate: a VBR file lost up to four fifths of its audio,
// and a complete CBR file was refused as cut.
#include "input/readers/mpeg_reader.h"

#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/paths.h"

namespace brevak_tool {
namespace {

// A frame header: sync, a layer, a bitrate and a rate that exist. ADTS
// (AAC) has layer bits 00 and is not ours.
bool frame_header(const uint8_t *p) {
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x18) != 0x08 && (p[1] & 0x06) != 0 &&
           (p[2] & 0xF0) != 0xF0 && (p[2] & 0x0C) != 0x0C;
}

// Bytes at `offset` of the input, read (and kept) as far as needed.
bool peek(fd_input &in, uint64_t offset, uint8_t *out, size_t n) {
    while (in.prefix().size() < offset + n) {
        uint8_t buf[4096];
        const long got = in.read(buf, sizeof buf);
        if (got <= 0) return false;
    }
    std::memcpy(out, in.prefix().data() + offset, n);
    return true;
}

// MPEG audio from its first bytes: a frame, or an ID3v2 tag with a frame
// after it. A tag of more than 1 MiB (cover art) is taken on trust.
bool is_mpeg(fd_input &in) {
    if (!in.holes().empty()) return false;
    uint8_t h[10];
    if (!peek(in, 0, h, 4)) return false;
    if (frame_header(h)) return true;
    if (std::memcmp(h, "ID3", 3) != 0 || !peek(in, 0, h, 10)) return false;
    const uint64_t tag = 10 + (uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9]) +
                         ((h[5] & 0x10) != 0 ? 10 : 0);
    if (tag > (1u << 20)) return true;
    uint8_t f[4];
    return peek(in, tag, f, 4) && frame_header(f);
}

class mpeg_reader final : public block_reader {
public:
    ~mpeg_reader() override {
        if (mh_ != nullptr) mpg123_delete(mh_);
    }

    bool open(std::unique_ptr<fd_input> in, const std::string &name, std::string &err) {
        name_ = name;
        in_ = std::move(in);
        int e = MPG123_OK;
        mh_ = mpg123_new(nullptr, &e);
        if (mh_ == nullptr) return fail(err, mpg123_plain_strerror(e));
        mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(mh_);
        const long *rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open_feed(mh_) != MPG123_OK) return fail(err, mpg123_strerror(mh_));
        // What was read to recognise it goes in first; a file from its start.
        if (in_->seekable()) {
            if (!in_->rewind()) return fail(err, std::strerror(errno));
        } else if (mpg123_feed(mh_, in_->prefix().data(), in_->prefix().size()) != MPG123_OK) {
            return fail(err, mpg123_strerror(mh_));
        }
        in_->forget();
        if (!first_format(err)) return false;
        facts.kind = sample_kind::f32;
        facts.sf_subtype = layer_ == 3 ? SF_FORMAT_MPEG_LAYER_III
                           : layer_ == 2 ? SF_FORMAT_MPEG_LAYER_II
                                         : SF_FORMAT_MPEG_LAYER_I;
        // A Xing, Info or VBRI frame states the count; otherwise libmpg123
        // knows none on a stream, and the decoder's end is the end.
        const off_t length = mpg123_length(mh_);
        if (length > 0) {
            stated_ = static_cast<uint64_t>(length);
            facts.frames = stated_;
            facts.bytes_total = *stated_ * facts.frame_bytes();
        }
        return true;
    }

    long next(const uint8_t **data) override {
        out_.resize(block_bytes / facts.frame_bytes() * facts.frame_bytes());
        size_t have = 0;
        while (have < out_.size() && !ended_) {
            size_t done = 0;
            const int r = mpg123_read(mh_, out_.data() + have, out_.size() - have, &done);
            have += done;
            if (r == MPG123_NEED_MORE) {
                if (!feed()) return -1;
            } else if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(mh_, &rate, &channels, &encoding);
                if (static_cast<uint32_t>(rate) != facts.rate || static_cast<uint32_t>(channels) != facts.channels) {
                    error = input_name(name_) + ": changes its rate or channels in the middle";
                    return -1;
                }
            } else if (r == MPG123_DONE) {
                ended_ = true;
            } else if (r != MPG123_OK) {
                error = input_name(name_) + ": read error: " + mpg123_strerror(mh_);
                return -1;
            }
        }
        const size_t frames = have / facts.frame_bytes();
        read_ += frames;
        if (have == 0 && stated_ && read_ < *stated_) {
            error = input_name(name_) + ": ends early: " + std::to_string(read_) + " of " +
                    std::to_string(*stated_) + " sample frames";
            return -1;
        }
        *data = out_.data();
        return static_cast<long>(frames * facts.frame_bytes());
    }

    uint64_t bytes_read() const override { return read_ * facts.frame_bytes(); }

private:
    bool fail(std::string &err, const char *why) {
        err = input_name(name_) + ": cannot read as audio: " + why;
        return false;
    }

    // More of the stream into the decoder; at the input's end the decoder
    // is done.
    bool feed() {
        uint8_t buf[64 << 10];
        errno = 0;
        const long n = in_->read(buf, sizeof buf);
        if (n < 0) {
            error = input_name(name_) + ": read error: " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            ended_ = true;
            return true;
        }
        if (mpg123_feed(mh_, buf, static_cast<size_t>(n)) != MPG123_OK) {
            error = input_name(name_) + ": read error: " + mpg123_strerror(mh_);
            return false;
        }
        return true;
    }

    // Decodes up to the stream's first format: its rate and channels.
    bool first_format(std::string &err) {
        for (;;) {
            size_t done = 0;
            uint8_t none[1];
            const int r = mpg123_read(mh_, none, 0, &done);
            if (r == MPG123_NEW_FORMAT) break;
            if (r == MPG123_NEED_MORE) {
                if (!feed()) {
                    err = error;
                    return false;
                }
                if (ended_) return fail(err, "no MPEG audio frame in it");
                continue;
            }
            if (r != MPG123_OK) return fail(err, mpg123_strerror(mh_));
        }
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(mh_, &rate, &channels, &encoding);
        mpg123_frameinfo2 info{};
        if (mpg123_info2(mh_, &info) == MPG123_OK) layer_ = info.layer;
        facts.rate = static_cast<uint32_t>(rate);
        facts.channels = static_cast<uint32_t>(channels);
        return facts.rate > 0 && facts.channels > 0 ? true : fail(err, "no rate or no channels");
    }

    std::unique_ptr<fd_input> in_;
    std::string name_;
    mpg123_handle *mh_ = nullptr;
    std::vector<uint8_t> out_;
    std::optional<uint64_t> stated_;
    uint64_t read_ = 0;
    int layer_ = 3;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<block_reader> open_mpeg(const input_request &r, std::unique_ptr<fd_input> &in,
                                        std::string &error) {
    if (!is_mpeg(*in)) return nullptr;
    auto reader = std::make_unique<mpeg_reader>();
    if (!reader->open(std::move(in), r.name, error)) return nullptr;
    return reader;
}

}  // namespace brevak_tool
