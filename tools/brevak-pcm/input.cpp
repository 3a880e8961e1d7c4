#include "input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevak_tool {
namespace {

std::string display(const std::string &name) { return name == "-" ? "standard input" : name; }

std::string encoding_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "an encoding other than 16-bit PCM";
}

SNDFILE *open_sndfile(const std::string &name, SF_INFO &info, std::string &error) {
    info = SF_INFO{};
    SNDFILE *f = name == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                             : sf_open(name.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        std::string why = sf_strerror(nullptr);
        struct stat st {};
        if (name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            why = "the file is empty";
        error = display(name) + ": cannot read as audio: " + why;
    }
    return f;
}

// libsndfile reads a WAV whose data chunk is cut short, or ends inside a
// sample frame, without complaint and drops the rest; its log says so. A
// header that announces "length unknown" (0 or all ones) is no fault.
std::optional<std::string> data_chunk_problem(SNDFILE *f, const std::string &name) {
    std::string log(8192, '\0');
    sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    unsigned long long announced = 0, actual = 0, align = 0;
    bool have_data = false, cut = false;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        if (std::sscanf(line.c_str(), "  Block Align : %llu", &align) == 1) continue;
        if (line.rfind("data : ", 0) == 0 &&
            std::sscanf(line.c_str(), "data : %llu", &announced) == 1) {
            have_data = true;
            actual = announced;
            cut = std::sscanf(line.c_str(), "data : %*u (should be %llu)", &actual) == 1;
        }
    }
    if (!have_data) return {};
    if (cut && announced != 0 && announced != 0xFFFFFFFFull && actual < announced)
        return display(name) + ": ends early: its header announces " + std::to_string(announced) +
               " bytes of audio, the file holds " + std::to_string(actual);
    if (align != 0 && actual % align != 0)
        return display(name) + ": ends mid-sample: " + std::to_string(actual) +
               " bytes of audio is not a whole number of " + std::to_string(align) +
               "-byte sample frames";
    return {};
}

class sndfile_source final : public audio_source {
public:
    sndfile_source(SNDFILE *f, const SF_INFO &info, std::string name)
        : file_(f), info_(info), name_(std::move(name)) {}
    ~sndfile_source() override { sf_close(file_); }

    uint32_t rate() const override { return static_cast<uint32_t>(info_.samplerate); }
    uint32_t channels() const override { return static_cast<uint32_t>(info_.channels); }
    std::optional<uint64_t> frames() const override {
        if (!info_.seekable || info_.frames < 0 || info_.frames == SF_COUNT_MAX) return {};
        return static_cast<uint64_t>(info_.frames);
    }
    uint64_t bytes_read() const override { return read_ * channels() * 2; }
    std::optional<uint64_t> bytes_total() const override {
        const auto n = frames();
        if (!n) return {};
        return *n * channels() * 2;
    }

    long read(int16_t *out, size_t max_frames) override {
        const sf_count_t got = sf_readf_short(file_, out, static_cast<sf_count_t>(max_frames));
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            error_ = display(name_) + ": read error: " + sf_strerror(file_);
            return -1;
        }
        read_ += static_cast<uint64_t>(got);
        if (got == 0) {
            const auto n = frames();
            if (n && read_ < *n) {
                error_ = display(name_) + ": ends early: " + std::to_string(read_) + " of " +
                         std::to_string(*n) + " sample frames";
                return -1;
            }
        }
        return static_cast<long>(got);
    }

private:
    SNDFILE *file_;
    SF_INFO info_;
    std::string name_;
    uint64_t read_ = 0;
};

class raw_source final : public audio_source {
public:
    raw_source(int fd, bool owns, std::string name, uint32_t rate, uint32_t channels,
               std::optional<uint64_t> total)
        : fd_(fd), owns_(owns), name_(std::move(name)), rate_(rate), channels_(channels),
          total_(total) {}
    ~raw_source() override {
        if (owns_) ::close(fd_);
    }

    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return channels_; }
    std::optional<uint64_t> frames() const override {
        if (!total_) return {};
        return *total_ / block();
    }
    uint64_t bytes_read() const override { return read_; }
    std::optional<uint64_t> bytes_total() const override { return total_; }

    long read(int16_t *out, size_t max_frames) override {
        const size_t want = max_frames * block();
        if (bytes_.size() < want) bytes_.resize(want);
        size_t have = carry_;
        while (have < want && !eof_) {
            const ssize_t n = ::read(fd_, bytes_.data() + have, want - have);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = display(name_) + ": read error: " + std::strerror(errno);
                return -1;
            }
            if (n == 0) eof_ = true;
            have += static_cast<size_t>(n);
            read_ += static_cast<uint64_t>(n);
        }
        const size_t whole = have / block();
        carry_ = have - whole * block();
        if (eof_ && whole == 0 && carry_ != 0) {
            error_ = display(name_) + ": ends mid-sample: " + std::to_string(read_) +
                     " bytes is not a whole number of " + std::to_string(channels_) +
                     "-channel 16-bit sample frames";
            return -1;
        }
        for (size_t i = 0; i < whole * channels_; ++i) {
            const auto lo = static_cast<uint16_t>(bytes_[2 * i]);
            const auto hi = static_cast<uint16_t>(bytes_[2 * i + 1]);
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        }
        if (carry_ != 0) std::memmove(bytes_.data(), bytes_.data() + whole * block(), carry_);
        return static_cast<long>(whole);
    }

private:
    size_t block() const { return size_t{2} * channels_; }

    int fd_;
    bool owns_;
    std::string name_;
    uint32_t rate_;
    uint32_t channels_;
    std::optional<uint64_t> total_;
    std::vector<uint8_t> bytes_;
    size_t carry_ = 0;
    bool eof_ = false;
    uint64_t read_ = 0;
};

std::unique_ptr<audio_source> open_raw(const input_request &request, std::string &error) {
    int fd = STDIN_FILENO;
    bool owns = false;
    if (request.name != "-") {
        fd = ::open(request.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = request.name + ": cannot open: " + std::strerror(errno);
            return nullptr;
        }
        owns = true;
    }
    std::optional<uint64_t> total;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        total = static_cast<uint64_t>(st.st_size);
        const uint64_t block = uint64_t{2} * request.raw_channels;
        if (*total == 0 || *total % block != 0) {
            error = display(request.name) +
                    (*total == 0 ? std::string(": the file is empty")
                                 : ": ends mid-sample: " + std::to_string(*total) +
                                       " bytes is not a whole number of " +
                                       std::to_string(request.raw_channels) +
                                       "-channel 16-bit sample frames");
            if (owns) ::close(fd);
            return nullptr;
        }
    }
    return std::make_unique<raw_source>(fd, owns, request.name, request.raw_rate, request.raw_channels,
                                         total);
}

class soxr_source final : public audio_source {
public:
    soxr_source(std::unique_ptr<audio_source> inner, uint32_t rate, soxr_t s)
        : inner_(std::move(inner)), rate_(rate), soxr_(s) {
        if (const auto n = inner_->frames()) target_ = resampled_length(*n, inner_->rate(), rate_);
        in_.resize(chunk_frames * inner_->channels());
    }
    ~soxr_source() override { soxr_delete(soxr_); }

    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return inner_->channels(); }
    std::optional<uint64_t> frames() const override { return target_; }
    uint64_t bytes_read() const override { return inner_->bytes_read(); }
    std::optional<uint64_t> bytes_total() const override { return inner_->bytes_total(); }

    long read(int16_t *out, size_t max_frames) override {
        const size_t ch = channels();
        while (avail() == 0 && !drained_) {
            if (!fill()) return -1;
        }
        size_t n = std::min(avail(), max_frames);
        if (target_) {
            const uint64_t left = *target_ - produced_;
            n = static_cast<size_t>(std::min<uint64_t>(n, left));
            if (n == 0 && drained_ && left > 0) {
                // The filter's delay can leave the tail a few frames short.
                n = static_cast<size_t>(std::min<uint64_t>(max_frames, left));
                std::fill_n(out, n * ch, int16_t{0});
                produced_ += n;
                return static_cast<long>(n);
            }
        }
        std::copy_n(out_.data() + pos_ * ch, n * ch, out);
        pos_ += n;
        produced_ += n;
        return static_cast<long>(n);
    }

private:
    static constexpr size_t chunk_frames = 4096;

    size_t avail() const { return out_frames_ - pos_; }

    bool fill() {
        const size_t ch = channels();
        const size_t room = static_cast<size_t>(resampled_length(chunk_frames, inner_->rate(), rate_)) + 64;
        out_.resize(room * ch);
        pos_ = 0;
        out_frames_ = 0;
        size_t done = 0;
        soxr_error_t e = nullptr;
        if (!inner_eof_) {
            const long got = inner_->read(in_.data(), chunk_frames);
            if (got < 0) {
                error_ = inner_->error();
                return false;
            }
            if (got == 0) {
                inner_eof_ = true;
            } else {
                size_t used = 0;
                e = soxr_process(soxr_, in_.data(), static_cast<size_t>(got), &used, out_.data(),
                                 room, &done);
            }
        }
        if (inner_eof_ && e == nullptr) {
            e = soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), room, &done);
            if (done == 0) drained_ = true;
        }
        if (e != nullptr) {
            error_ = std::string("resampling failed: ") + e;
            return false;
        }
        out_frames_ = done;
        return true;
    }

    std::unique_ptr<audio_source> inner_;
    uint32_t rate_;
    soxr_t soxr_;
    std::optional<uint64_t> target_;
    std::vector<int16_t> in_;
    std::vector<int16_t> out_;
    size_t pos_ = 0;
    size_t out_frames_ = 0;
    uint64_t produced_ = 0;
    bool inner_eof_ = false;
    bool drained_ = false;
};

}  // namespace

uint64_t resampled_length(uint64_t frames, uint32_t in_rate, uint32_t out_rate) {
    return (frames * out_rate + in_rate / 2) / in_rate;
}

std::unique_ptr<audio_source> open_input(const input_request &request, std::string &error) {
    if (request.raw) return open_raw(request, error);
    SF_INFO info;
    SNDFILE *f = open_sndfile(request.name, info, error);
    if (f == nullptr) return nullptr;
    auto source = std::make_unique<sndfile_source>(f, info, request.name);
    if (auto problem = data_chunk_problem(f, request.name)) {
        error = *problem;
        return nullptr;
    }
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        if (!request.convert) {
            error = display(request.name) + ": " + encoding_name(info.format) +
                    " audio; 16-bit PCM is required (--convert converts it)";
            return nullptr;
        }
        sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    return source;
}

bool probe_input(const input_request &request, input_facts &facts, std::string &error) {
    if (request.raw) {
        facts.rate = request.raw_rate;
        facts.channels = request.raw_channels;
        facts.pcm16 = true;
        facts.encoding = "Signed 16 bit PCM";
        return true;
    }
    SF_INFO info;
    SNDFILE *f = open_sndfile(request.name, info, error);
    if (f == nullptr) return false;
    facts.rate = static_cast<uint32_t>(info.samplerate);
    facts.channels = static_cast<uint32_t>(info.channels);
    facts.pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    facts.encoding = encoding_name(info.format);
    sf_close(f);
    return true;
}

std::unique_ptr<audio_source> resample(std::unique_ptr<audio_source> inner, uint32_t rate,
                                       std::string &error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    soxr_t s = soxr_create(inner->rate(), rate, inner->channels(), &e, &io, &quality, nullptr);
    if (s == nullptr || e != nullptr) {
        error = std::string("cannot set up resampling: ") + (e != nullptr ? e : "unknown error");
        if (s != nullptr) soxr_delete(s);
        return nullptr;
    }
    return std::make_unique<soxr_source>(std::move(inner), rate, s);
}

}  // namespace brevak_tool
