// SPDX-License-Identifier: MIT
#include "input/readers/sndfile_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "input/readers/chan_chunk.h"
#include "input/readers/flac_layout.h"
#include "input/readers/sndfile_io.h"
#include "base/paths.h"

namespace brevak_tool {
namespace {

// The layout of a libsndfile channel map (SF_CHANNEL_MAP_* values); empty
// when an entry is unset.
channel_layout layout_from_sndfile_map(const std::vector<int> &map) {
    channel_layout out;
    for (const int m : map) {
        uint32_t p = UNKNOWN;
        switch (m) {
        case SF_CHANNEL_MAP_INVALID: return {};
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER: p = FC; break;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT: p = FL; break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT: p = FR; break;
        case SF_CHANNEL_MAP_REAR_CENTER: p = BC; break;
        case SF_CHANNEL_MAP_REAR_LEFT: p = BL; break;
        case SF_CHANNEL_MAP_REAR_RIGHT: p = BR; break;
        case SF_CHANNEL_MAP_LFE: p = LFE; break;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: p = FLC; break;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: p = FRC; break;
        case SF_CHANNEL_MAP_SIDE_LEFT: p = SL; break;
        case SF_CHANNEL_MAP_SIDE_RIGHT: p = SR; break;
        case SF_CHANNEL_MAP_TOP_CENTER: p = TC; break;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT: p = TFL; break;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: p = TFR; break;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER: p = TFC; break;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT: p = TBL; break;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT: p = TBR; break;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER: p = TBC; break;
        default: break;  // ambisonic and later additions have no speaker position
        }
        out.push_back(p);
    }
    return out;
}

// How samples of a libsndfile encoding are read: the kind, the significant
// bits of integer PCM and the bits in which decoded values are exact.
void set_encoding(stream_facts &facts) {
    const auto set = [&facts](sample_kind k, uint32_t pcm, uint32_t exact) {
        facts.kind = k, facts.pcm_bits = pcm, facts.exact_bits = exact;
    };
    switch (facts.sf_subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: set(sample_kind::s16, 8, 8); break;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: set(sample_kind::s16, 16, 16); break;
    case SF_FORMAT_ALAC_20: set(sample_kind::s24, 20, 20); break;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: set(sample_kind::s24, 24, 24); break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: set(sample_kind::s32, 32, 32); break;
    // Encodings that decode to whole 16-bit values: read as such, they
    // need no dither at 16 bits and more.
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16: set(sample_kind::s16, 0, 16); break;
    // Float, and lossy codecs: read as float, normalised, which keeps
    // the level.
    default: set(sample_kind::f32, 0, 0); break;
    }
}

class sndfile_reader final : public block_reader {
public:
    ~sndfile_reader() override {
        if (file_ != nullptr) sf_close(file_);
        if (owns_fd_) ::close(vio_.fd);
    }

    bool open(std::unique_ptr<fd_input> in, const input_request &r, std::string &err) {
        const std::string &name = r.name;
        name_ = name;
        first_block_only_ = r.first_block_only;
        if (!attach(std::move(in), err)) return false;
        SF_VIRTUAL_IO io = file_io();
        SF_INFO info{};
        {
            // libsndfile keeps the error of a failed open in one global
            // number: opens on several threads would read each other's.
            const std::lock_guard<std::mutex> hold(sndfile_open_lock());
            file_ = sf_open_virtual(&io, SFM_READ, &info, &vio_);
            if (file_ == nullptr) {
                err = input_name(name) + ": cannot read as audio: " + sf_strerror(nullptr);
                return false;
            }
        }
        facts.rate = static_cast<uint32_t>(info.samplerate);
        facts.channels = static_cast<uint32_t>(info.channels);
        facts.sf_subtype = info.format & SF_FORMAT_SUBMASK;
        set_encoding(facts);
        if (info.frames >= 0 && info.frames != SF_COUNT_MAX) {
            facts.frames = static_cast<uint64_t>(info.frames);
            facts.bytes_total = *facts.frames * facts.frame_bytes();
        }
        stated_ = stated_frames(vio_);
        if (facts.channels == 0 || facts.rate == 0) {
            err = input_name(name) + ": cannot read as audio: no channels or no sample rate";
            return false;
        }
        if (!read_layout(info, !r.layout.empty(), err)) return false;
        block_frames_ = std::max<size_t>(1, block_bytes / (facts.channels * 4));
        return true;
    }

    long next(const uint8_t **data) override {
        const size_t ch = facts.channels;
        sf_count_t got = 0;
        switch (facts.kind) {
        case sample_kind::s16:
            shorts_.resize(block_frames_ * ch);
            got = sf_readf_short(file_, shorts_.data(), static_cast<sf_count_t>(block_frames_));
            to_le(shorts_.data(), static_cast<size_t>(std::max<sf_count_t>(got, 0)) * ch);
            *data = reinterpret_cast<const uint8_t *>(shorts_.data());
            break;
        case sample_kind::s24:
            ints_.resize(block_frames_ * ch);
            bytes_.resize(block_frames_ * ch * 3);
            got = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(block_frames_));
            for (size_t i = 0; i < static_cast<size_t>(std::max<sf_count_t>(got, 0)) * ch; ++i) {
                const auto v = static_cast<uint32_t>(ints_[i]) >> 8;
                bytes_[3 * i] = static_cast<uint8_t>(v);
                bytes_[3 * i + 1] = static_cast<uint8_t>(v >> 8);
                bytes_[3 * i + 2] = static_cast<uint8_t>(v >> 16);
            }
            *data = bytes_.data();
            break;
        case sample_kind::s32:
            ints_.resize(block_frames_ * ch);
            got = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(block_frames_));
            to_le(ints_.data(), static_cast<size_t>(std::max<sf_count_t>(got, 0)) * ch);
            *data = reinterpret_cast<const uint8_t *>(ints_.data());
            break;
        default:
            // Read as float: integer encodings come normalised to full scale
            // 1.0, float ones as they are, so the level is kept.
            floats_.resize(block_frames_ * ch);
            got = sf_readf_float(file_, floats_.data(), static_cast<sf_count_t>(block_frames_));
            to_le(floats_.data(), static_cast<size_t>(std::max<sf_count_t>(got, 0)) * ch);
            *data = reinterpret_cast<const uint8_t *>(floats_.data());
            break;
        }
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            error = input_name(name_) + ": read error: " + sf_strerror(file_);
            return -1;
        }
        read_ += static_cast<uint64_t>(got);
        const auto expected = stated_ ? stated_ : facts.frames;
        if (got == 0 && expected && read_ < *expected) {
            error = input_name(name_) + ": ends early: " + std::to_string(read_) + " of " +
                    std::to_string(*expected) + " sample frames";
            return -1;
        }
        return static_cast<long>(static_cast<uint64_t>(got) * facts.frame_bytes());
    }

    uint64_t bytes_read() const override { return read_ * facts.frame_bytes(); }

private:
    // libsndfile reads the input in place where it can seek, else a copy.
    bool attach(std::unique_ptr<fd_input> in, std::string &err) {
        if (in->seekable()) {
            if (!in->rewind()) {
                err = input_name(name_) + ": cannot read: " + std::strerror(errno);
                return false;
            }
            vio_ = {in->fd(), static_cast<sf_count_t>(in->start()),
                    static_cast<sf_count_t>(*in->size())};
            input_ = std::move(in);
        } else {
            if (!looks_like_audio(*in, name_, err)) return false;
            // check reads the first block only: a few MiB of the stream
            // hold it, whatever the encoding's ratio.
            constexpr uint64_t first_block_bytes = uint64_t{16} << 20;
            const int fd = spool(*in, name_, err, first_block_only_ ? first_block_bytes : UINT64_MAX);
            if (fd < 0) return false;
            owns_fd_ = true;
            struct stat st {};
            ::fstat(fd, &st);
            vio_ = {fd, 0, static_cast<sf_count_t>(st.st_size)};
        }
        if (vio_.size == 0) {
            err = input_name(name_) + ": cannot read as audio: " +
                  (name_ == "-" ? "it is empty" : "the file is empty");
            return false;
        }
        vio_.ids = shown_ids(file_bytes(vio_), static_cast<uint64_t>(vio_.size));
        return true;
    }

    // The layout the file states. AIFF and CAF: their layout chunk, read
    // here (libsndfile's map of a chunk ahead of COMM is empty, and asking
    // for it read past libsndfile's buffer); FLAC: its mask comment, else
    // its own order, neither of which libsndfile tells. A layout the file
    // states that cannot be read is refused unless --layout states one.
    bool read_layout(const SF_INFO &info, bool layout_given, std::string &err) {
        const int type = info.format & SF_FORMAT_TYPEMASK;
        if (type == SF_FORMAT_AIFF || type == SF_FORMAT_CAF || type == SF_FORMAT_FLAC) {
            const read_at_fn read = file_bytes(vio_);
            const stated_layout s = type == SF_FORMAT_FLAC ? flac_layout(read, facts.channels)
                                                           : aiff_caf_layout(read, facts.channels);
            if (s.what == stated_layout::kind::unreadable && !layout_given) {
                err = input_name(name_) + ": " + s.why + " (--layout NAME states the layout instead)";
                return false;
            }
            if (s.what == stated_layout::kind::layout) facts.layout = s.layout;
            return true;
        }
        std::vector<int> map(facts.channels);
        if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) ==
            SF_TRUE)
            facts.layout = layout_from_sndfile_map(map);
        // libsndfile hands Ogg streams over in their own channel order.
        if (facts.layout.empty() && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
            facts.layout = vorbis_layout(facts.channels);
        return true;
    }

    template <typename T> static void to_le(T *p, size_t n) {
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < n; ++i) {
                auto *b = reinterpret_cast<uint8_t *>(p + i);
                std::reverse(b, b + sizeof(T));
            }
        } else {
            (void)p, (void)n;
        }
    }

    std::unique_ptr<fd_input> input_;
    std::string name_;
    vio_file vio_{-1, 0, 0};
    bool owns_fd_ = false;
    SNDFILE *file_ = nullptr;
    size_t block_frames_ = 0;
    uint64_t read_ = 0;
    std::optional<uint64_t> stated_;  // the container's own count
    bool first_block_only_ = false;
    std::vector<int16_t> shorts_;
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::string sf_encoding_name(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "an encoding other than PCM";
}

std::unique_ptr<block_reader> open_sndfile(const input_request &r, std::unique_ptr<fd_input> &in,
                                           std::string &error) {
    if (in->position() == 0 && !in->seekable() && in->prefix().empty()) {
        error = input_name(r.name) + ": cannot read as audio: it is empty";
        return nullptr;
    }
    auto reader = std::make_unique<sndfile_reader>();
    if (!reader->open(std::move(in), r, error)) return nullptr;
    return reader;
}

}  // namespace brevak_tool
