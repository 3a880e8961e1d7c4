// SPDX-License-Identifier: MIT
#include "input/readers/reader_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/readers/libav_reader.h"
#include "input/readers/mpeg_reader.h"
#include "input/readers/raw_reader.h"
#include "input/readers/sndfile_reader.h"
#include "input/readers/wav_reader.h"
#include "base/paths.h"

namespace brevak_tool {
namespace {

// Raw PCM only when asked for; the RIFF/WAVE fast path reads PCM and float
// WAV as bytes; libmpg123 MPEG audio, to its real end; FFmpeg's libraries
// the containers (MKV, MP4, MOV, TS, VOB, ...) and discs' elementary
// streams; libsndfile takes everything else.
constexpr reader_row readers[] = {
    {.name = "raw", .open = open_raw},
    {.name = "RIFF/WAVE", .open = open_wav},
    {.name = "MPEG audio", .open = open_mpeg},
    {.name = "containers", .open = open_libav},
    {.name = "libsndfile", .open = open_sndfile},
};

std::unique_ptr<fd_input> open_fd(const std::string &name, std::string &error) {
    if (name == "-") {
        // A descriptor 0 that was closed at start is the front's to notice
        // (it puts /dev/null there before anything else can land on it).
        const int mode = ::fcntl(STDIN_FILENO, F_GETFL);
        if (mode < 0) {
            error = "standard input is closed";
            return nullptr;
        }
        if ((mode & O_ACCMODE) == O_WRONLY) {
            error = "standard input is not open for reading";
            return nullptr;
        }
        return std::make_unique<fd_input>(STDIN_FILENO, false);
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = name + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = name + ": is a directory";
        return nullptr;
    }
    return std::make_unique<fd_input>(fd, true);
}

}  // namespace

std::string encoding_name(const stream_facts &f) {
    return f.encoding.empty() ? sf_encoding_name(f.sf_subtype) : f.encoding;
}

std::optional<stream_origin> list_streams(const input_request &r) {
    std::string error;
    if (r.name == "-") return std::nullopt;
    std::unique_ptr<fd_input> in = open_fd(r.name, error);
    if (!in) return std::nullopt;
    return container_streams(r, in);
}

std::unique_ptr<block_reader> open_reader(const input_request &r, std::string &error) {
    error.clear();
    std::unique_ptr<fd_input> in = open_fd(r.name, error);
    if (!in) return nullptr;
    for (const reader_row &row : readers) {
        auto reader = row.open(r, in, error);
        // A stream chosen by number or language that an input of one
        // stream cannot have is not quietly taken to be its one stream.
        if (reader && !reader->facts.origin && (r.audio.number.value_or(0) > 0 || !r.audio.language.empty())) {
            error = input_name(r.name) + ": " +
                    (r.audio.language.empty() ? "--audio-stream " + std::to_string(*r.audio.number)
                                        : "--language " + r.audio.language) +
                    ": it holds one audio stream and states no language (--audio-stream 0 is that stream)";
            return nullptr;
        }
        if (reader || !error.empty()) return reader;
    }
    return nullptr;
}

}  // namespace brevak_tool
