// SPDX-License-Identifier: MIT
#include "input/readers/wav_reader.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <cstddef>

#include "input/readers/byte_reader.h"
#include "base/text.h"
#include "brevak/riff.h"
#include "base/paths.h"

namespace brevak_tool {

namespace riff = brevak::riff;

namespace {

std::string read_failure(const char *what) {
    return errno != 0 ? std::string("cannot read its ") + what + ": " + std::strerror(errno)
                      : std::string("it ends inside its ") + what;
}

// The body of a `fmt ` chunk of `size` bytes, read and checked: broken
// with `why`, other for a format this parser does not read.
wav_parse read_format(fd_input &in, uint32_t size, wav_format &format, std::string &why) {
    if (size < 16) {
        why = "its format chunk has " + std::to_string(size) + " bytes";
        return wav_parse::broken;
    }
    if (size > 1024) return wav_parse::other;  // no format of ours is that long
    uint8_t body[1024];
    errno = 0;
    if (in.read(body, size) != static_cast<long>(size) || ((size & 1) != 0 && !in.skip(1))) {
        why = read_failure("format chunk");
        return wav_parse::broken;
    }
    riff::format_chunk f;
    if (riff::read_format_chunk(body, size, f) != riff::format_read::ok) return wav_parse::other;
    format.channels = f.channels;
    format.rate = f.rate;
    format.bits = f.bits;
    format.valid_bits = f.valid_bits;
    format.mask.reset();
    if (f.extensible) format.mask = f.mask;
    if (f.tag == 1)
        format.is_float = false;
    else if (f.tag == 3)
        format.is_float = true;
    else
        return wav_parse::other;
    const bool sizes = format.is_float ? format.bits == 32 || format.bits == 64
                                       : format.bits == 16 || format.bits == 24 || format.bits == 32;
    if (!sizes || format.channels == 0 || format.rate == 0 || f.block_align != format.frame_bytes())
        return wav_parse::other;
    return wav_parse::ok;
}

// fd_input as the chunk walker reads it; `failed` tells a read error from
// the end of the file.
struct walk_source {
    fd_input &in;
    bool failed = false;
    bool read(uint8_t *p, size_t n) {
        errno = 0;
        const long got = in.read(p, n);
        failed = got < 0;
        return got == static_cast<long>(n);
    }
    bool skip(uint64_t n) {
        errno = 0;
        const bool ok = in.skip(n);
        failed = !ok && errno != 0;
        return ok;
    }
};

}  // namespace

wav_parse parse_wav(fd_input &in, wav_format &format, std::string &why) {
    uint8_t head[12];
    errno = 0;
    const long got = in.read(head, sizeof head);
    if (got < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return wav_parse::broken;
    }
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return wav_parse::other;

    bool have_format = false;
    wav_parse result = wav_parse::ok;
    walk_source src{in};
    const bool stopped = riff::walk_chunks(src, [&](const riff::chunk_header &c, walk_source &) -> int64_t {
        if (c.is("fmt ")) {
            // A second format chunk is passed over, as libsndfile does: the
            // input is ours from the first, and cannot be handed on any more.
            if (have_format) return 0;
            result = read_format(in, c.size, format, why);
            have_format = result == wav_parse::ok;
            if (!have_format) return -1;
            in.forget();  // ours from here on: nothing is handed on any more
            return static_cast<int64_t>(c.padded_size());
        }
        if (!c.is("data")) return 0;
        if (!have_format) {
            why = "its data chunk comes before its format chunk";
            result = wav_parse::broken;
            return -1;
        }
        // 0 and all ones are what writers that cannot seek back announce.
        if (c.size == 0 || c.size == riff::unknown32)
            format.data_size.reset();
        else
            format.data_size = c.size;
        return -1;
    });
    if (stopped) return result;
    why = src.failed ? read_failure("header") : "it has no data chunk";
    return wav_parse::broken;
}

namespace {

// What the header says about the samples, as the stages take it.
stream_facts facts_of(const wav_format &wav) {
    stream_facts facts;
    facts.rate = wav.rate;
    facts.channels = wav.channels;
    if (wav.is_float) {
        facts.kind = wav.bits == 32 ? sample_kind::f32 : sample_kind::f64;
        facts.sf_subtype = wav.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
    } else {
        facts.kind = wav.bits == 16 ? sample_kind::s16 : wav.bits == 24 ? sample_kind::s24 : sample_kind::s32;
        facts.pcm_bits = facts.exact_bits = wav.bits;
        // Valid bits say what the samples hold: 20 of 24 are 20-bit PCM, 24
        // of 32 are exact at 24 bits and pass through undithered.
        if (wav.valid_bits != 0 && wav.valid_bits < wav.bits) facts.pcm_bits = facts.exact_bits = wav.valid_bits;
        facts.sf_subtype = wav.bits == 16   ? SF_FORMAT_PCM_16
                           : wav.bits == 24 ? SF_FORMAT_PCM_24
                                            : SF_FORMAT_PCM_32;
    }
    if (wav.mask && *wav.mask != 0) {
        facts.layout = layout_from_mask(*wav.mask, wav.channels);
        if (facts.layout.empty())  // fewer positions than channels: some have none
            facts.layout.assign(wav.channels, UNKNOWN);
    }
    return facts;
}

// The data's length against the file's: a whole number of sample frames,
// and no less than the header announces.
bool check_length(const std::string &name, const fd_input &in, const std::optional<uint64_t> &data,
                  stream_facts &facts, std::string &error) {
    const uint32_t frame = facts.frame_bytes();
    const auto size = in.size();
    const uint64_t left = size ? *size - in.position() : 0;
    if (data && *data % frame != 0) {
        error = mid_sample(name, *data, frame);
        return false;
    }
    if (size) {
        if (data && left < *data) {
            error = ends_early(name, *data, left);
            return false;
        }
        if (!data && left % frame != 0) {
            error = mid_sample(name, left, frame);
            return false;
        }
    }
    if (data || size) {
        facts.bytes_total = data ? *data : left;
        facts.frames = *facts.bytes_total / frame;
    }
    return true;
}

}  // namespace

std::unique_ptr<block_reader> open_wav(const input_request &r, std::unique_ptr<fd_input> &in,
                                       std::string &error) {
    wav_format wav;
    std::string why;
    switch (parse_wav(*in, wav, why)) {
    case wav_parse::broken:
        error = input_name(r.name) + ": cannot read as audio: " + why;
        return nullptr;
    case wav_parse::other: return nullptr;
    case wav_parse::ok: break;
    }
    in->forget();
    stream_facts facts = facts_of(wav);
    if (!check_length(r.name, *in, wav.data_size, facts, error)) return nullptr;
    return std::make_unique<byte_reader>(std::move(in), r.name, wav.data_size, facts);
}

}  // namespace brevak_tool
