// SPDX-License-Identifier: MIT
// Fuzzes the tool's readers of users' files. The input is a file's bytes,
// as a user would hand it over (a finding replays as `brevak-pcm check
// FILE`). Each run reads it through the readers' table as the tool does,
// once as a file (a memfd, opened by its /proc name) and once as a pipe on
// standard input, then with each reader forced, both ways; the layout
// parsers of AIFF, CAF and FLAC read it too. Every reader that takes it is
// read to its end, and checked: the facts it states (rate, channels,
// encoding, layout, a length no longer than what it then delivers, or for
// PCM read as bytes than what the file holds), whole sample frames in
// every block, a failure always with its reason, a file and a pipe of the
// same bytes read alike (but through FFmpeg's demuxers, which read a
// damaged file otherwise where they can seek), and the WAV fast path and libsndfile alike on the
// same file. A reader that declines a pipe must leave it whole for the
// next one.
//
// Nothing is written to a file system: the file is a memfd and the pipe
// is a pipe; libsndfile's temporary copy of a pipe goes to /dev/shm (see
// LLVMFuzzerInitialize).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "audio/channel_layouts.h"
#include "fuzz_support.h"
#include "input/readers/byte_reader.h"
#include "input/readers/chan_chunk.h"
#include "input/readers/flac_layout.h"
#include "input/readers/libav_reader.h"
#include "input/readers/mpeg_reader.h"
#include "input/readers/raw_reader.h"
#include "input/readers/reader_table.h"
#include "input/readers/sndfile_reader.h"
#include "input/readers/wav_reader.h"

namespace {

using namespace brevak_tool;

// Decoded audio past this is not read further: a few KB of FLAC can decode
// to a lot of silence, and a run is to stay short.
constexpr uint64_t read_at_most = uint64_t{32} << 20;
// libsndfile's probe of a pipe sees this much of it; longer inputs may be
// told apart by the probe alone.
constexpr size_t probe_bytes = 64 << 10;

int memfd = -1;
int saved_stdin = -1;

// ---------------------------------------------------------------- inputs

void put_file(const uint8_t *data, size_t size) {
    CHECK(::ftruncate(memfd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(memfd, data + done, size - done, static_cast<off_t>(done));
        CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
}

std::string file_name() { return "/proc/self/fd/" + std::to_string(memfd); }

int open_file() {
    const int fd = ::open(file_name().c_str(), O_RDONLY | O_CLOEXEC);
    CHECK(fd >= 0);
    return fd;
}

// The bytes as a pipe: written whole before the read when the pipe holds
// them (the same reads every time), else by a thread of its own.
class pipe_feed {
public:
    pipe_feed(const uint8_t *data, size_t size) {
        int p[2];
        CHECK(::pipe2(p, O_CLOEXEC) == 0);
        read_fd_ = p[0];
        if (size > (64u << 10)) (void)::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(size, 1u << 20)));
        const int room = ::fcntl(p[1], F_GETPIPE_SZ);
        CHECK(room > 0);
        if (size <= static_cast<size_t>(room)) {
            write_all(p[1], data, size);
        } else {
            writer_ = std::thread(write_all, p[1], data, size);
        }
    }
    ~pipe_feed() {
        if (read_fd_ >= 0) ::close(read_fd_);
        if (writer_.joinable()) writer_.join();
    }
    pipe_feed(const pipe_feed &) = delete;
    pipe_feed &operator=(const pipe_feed &) = delete;

    // The read end, handed over: its taker closes it.
    int take() { return std::exchange(read_fd_, -1); }

private:
    // Stops where the reader has gone (EPIPE: SIGPIPE is ignored).
    static void write_all(int fd, const uint8_t *data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    int read_fd_ = -1;
    std::thread writer_;
};

// ---------------------------------------------------------------- checks

// A position is one bit of the channel mask: a named one, UNKNOWN, or one
// of the reserved bits, which every stage takes as a position without a name.
bool one_position(uint32_t p) { return p != 0 && (p & (p - 1)) == 0; }

void check_facts(const stream_facts &f) {
    CHECK(f.rate > 0);
    CHECK(f.channels > 0);
    const uint32_t sample = kind_bytes(f.kind);
    CHECK(sample > 0);
    CHECK(f.frame_bytes() / f.channels == sample);  // no wrap
    CHECK(f.pcm_bits <= 8 * sample);
    CHECK(f.exact_bits <= 8 * sample);
    if (f.kind == sample_kind::f32 || f.kind == sample_kind::f64) CHECK(f.pcm_bits == 0);
    CHECK(f.frames.has_value() == f.bytes_total.has_value());
    if (f.frames) {
        uint64_t bytes = 0;
        CHECK(!__builtin_mul_overflow(*f.frames, uint64_t{f.frame_bytes()}, &bytes));
        CHECK(bytes == *f.bytes_total);
    }
    CHECK(f.layout.empty() || f.layout.size() == f.channels);
    for (const uint32_t p : f.layout) CHECK(one_position(p));
    // The stages take the layout next: its name, and its plan for each
    // target order.
    (void)describe_layout(f.layout);
    for (const bool bdav : {false, true}) {
        std::string why;
        if (const auto plan = plan_channels(f.layout, f.channels, bdav, why)) {
            for (const int from : plan->from) CHECK(from >= -1 && from < static_cast<int64_t>(f.channels));
        } else {
            CHECK(!why.empty());
        }
    }
}

// What one reader made of the input.
struct outcome {
    std::string refused;  // the reader's reason, where it took the input and could not read it
    bool opened = false;
    bool clean = false;   // read to its end without an error
    bool capped = false;  // stopped at read_at_most
    const std::type_info *reader = nullptr;
    stream_facts facts;
    uint64_t delivered = 0;
    uint64_t hash = 1469598103934665603ull;
};

// Reads `reader` to its end, checking each block: `input_size` bytes, read
// from the memfd (`as_file`) or from a pipe.
outcome read_all(block_reader &reader, size_t input_size, bool as_file) {
    outcome o;
    o.opened = true;
    o.reader = &typeid(reader);
    o.facts = reader.facts;
    const stream_facts &f = reader.facts;
    check_facts(f);
    const bool as_bytes = dynamic_cast<byte_reader *>(&reader) != nullptr;
    // PCM read as bytes: the stated length is what the file holds at most.
    if (as_bytes && as_file) {
        CHECK(f.bytes_total.has_value());
        CHECK(*f.bytes_total <= input_size);
    }
    const uint32_t frame = f.frame_bytes();
    const uint64_t largest = std::max<uint64_t>(2 * block_bytes, frame);
    uint64_t last_consumed = 0;
    for (;;) {
        const uint8_t *data = nullptr;
        const long n = reader.next(&data);
        if (n < 0) {
            CHECK(!reader.error.empty());
            break;
        }
        CHECK(reader.error.empty());
        if (n == 0) {
            o.clean = true;
            break;
        }
        CHECK(data != nullptr);
        CHECK(static_cast<uint64_t>(n) <= largest);
        CHECK(static_cast<uint64_t>(n) % frame == 0);
        for (long i = 0; i < n; ++i) o.hash = (o.hash ^ data[i]) * 1099511628211ull;
        o.delivered += static_cast<uint64_t>(n);
        // What the input gave: for PCM read as bytes, what was handed out.
        const uint64_t consumed = reader.bytes_read();
        CHECK(consumed >= last_consumed);
        last_consumed = consumed;
        if (as_bytes) CHECK(consumed == o.delivered && o.delivered <= input_size);
        if (o.delivered >= read_at_most) {
            o.capped = true;
            break;
        }
    }
    // The facts hold to the end.
    CHECK(reader.facts.rate == f.rate && reader.facts.channels == f.channels && reader.facts.kind == f.kind);
    if (o.clean && f.frames) {
        // A stated length is delivered in full, or the read fails; PCM
        // read as bytes delivers no more than it states either.
        CHECK(o.delivered / frame >= *f.frames);
        if (as_bytes) CHECK(o.delivered == *f.bytes_total);
    }
    return o;
}

// A reader declined a pipe: it is left whole for the next one, every byte
// it read kept (a skipped run as zeros).
void check_whole(const fd_input &in, const uint8_t *data, size_t size) {
    CHECK(in.kept_bytes() == in.position());
    CHECK(in.position() <= size);
    std::vector<uint8_t> kept(static_cast<size_t>(in.kept_bytes()));
    CHECK(in.copy_kept(0, kept.data(), kept.size()) == kept.size());
    std::vector<bool> in_hole(kept.size());
    uint64_t shift = 0;
    for (const fd_input::hole &h : in.holes()) {
        for (uint64_t i = 0; i < h.bytes; ++i) in_hole[static_cast<size_t>(h.at + shift + i)] = true;
        shift += h.bytes;
    }
    for (size_t i = 0; i < kept.size(); ++i) CHECK(in_hole[i] ? kept[i] == 0 : kept[i] == data[i]);
}

// ---------------------------------------------------------------- runs

outcome through_table(const uint8_t *data, size_t size, bool as_file) {
    input_request r;
    std::string error;
    std::unique_ptr<block_reader> reader;
    if (as_file) {
        r.name = file_name();
        reader = open_reader(r, error);
    } else {
        // Standard input, as `... | brevak-pcm check -` reads it.
        pipe_feed feed(data, size);
        const int fd = feed.take();
        CHECK(::dup2(fd, STDIN_FILENO) == STDIN_FILENO);
        ::close(fd);
        r.name = "-";
        reader = open_reader(r, error);
        outcome o;
        if (reader) {
            CHECK(error.empty());
            o = read_all(*reader, size, false);
        } else {
            CHECK(!error.empty());
        }
        reader.reset();
        // Closes the pipe's last read end: a writer still at it stops.
        CHECK(::dup2(saved_stdin, STDIN_FILENO) == STDIN_FILENO);
        return o;
    }
    if (!reader) {
        CHECK(!error.empty());
        return {};
    }
    CHECK(error.empty());
    return read_all(*reader, size, true);
}

// The table's rows, each tried alone. (open_libav is the containers' row
// with FFmpeg's libraries, or without them the row that only names them.)
constexpr open_reader_fn forced_rows[] = {open_raw, open_wav, open_mpeg, open_libav, open_sndfile};

// `table`: what the table made of the same input, read the same way.
outcome forced(open_reader_fn open, const uint8_t *data, size_t size, bool as_file, const outcome &table) {
    input_request r;
    r.name = as_file ? file_name() : "-";
    if (open == open_raw) {
        // Raw PCM takes its shape from the options: from the first byte here.
        r.raw = true;
        r.raw_rate = 48000;
        r.raw_channels = size > 0 ? 1u + data[0] % 8u : 2u;
        r.bits = size > 0 && (data[0] & 0x80) != 0 ? 24 : 16;
    }
    std::unique_ptr<pipe_feed> feed;
    int fd = -1;
    if (as_file) {
        fd = open_file();
    } else {
        feed = std::make_unique<pipe_feed>(data, size);
        fd = feed->take();
    }
    auto in = std::make_unique<fd_input>(fd, true);
    std::string error;
    auto reader = open(r, in, error);
    outcome o;
    if (reader) {
        CHECK(error.empty());
        // The table's own choice over a file is the run just made (a pipe
        // differs: the rows before it have read, and kept, its start).
        const block_reader &taken = *reader;
        const bool table_did = as_file && table.reader != nullptr && typeid(taken) == *table.reader;
        o = table_did ? table : read_all(*reader, size, as_file);
    } else if (error.empty()) {
        CHECK(in != nullptr);
        if (!as_file) check_whole(*in, data, size);  // a file is read again from its start
    } else {
        o.refused = error;
    }
    // The reader (or `in`) closes the read end before the writer is joined.
    reader.reset();
    in.reset();
    return o;
}

// The WAV fast path and libsndfile read the same file alike: a length the
// header states binds both (where the fast path finds the file cut,
// libsndfile's row does not read it as whole), and where both read the
// same length to its end as samples of one kind, the samples are the same.
// What in the bytes makes libsndfile 1.2.0 read a WAV otherwise than its
// chunks say: a second `data` id (it reads part of that chunk's
// neighbourhood into the first's samples), and a form header after the
// first (it starts its parse again there, where the fast path finds a
// chunk it skips).
struct lenient_reads {
    bool data_twice = false;
    bool nested_form = false;
};

lenient_reads lenient_for(const uint8_t *data, size_t size) {
    const auto count = [&](const char *id, size_t from) {
        int n = 0;
        for (const uint8_t *p = data + std::min(from, size), *end = data + size;
             (p = std::search(p, end, id, id + 4)) != end; p += 4)
            ++n;
        return n;
    };
    return {count("data", 0) > 1, count("RIFF", 4) + count("RF64", 4) + count("BW64", 4) > 0};
}

void check_rows_agree(const outcome &wav, const outcome &sndfile, const lenient_reads &lenient) {
    if (wav.refused.find(": ends early: ") != std::string::npos) CHECK(!sndfile.clean);
    // Nor does the fast path refuse PCM that libsndfile reads, but for
    // data that end mid-sample, which it refuses where libsndfile drops
    // the part.
    const int t = sndfile.facts.sf_subtype;
    const bool fast_path_encoding = t == SF_FORMAT_PCM_16 || t == SF_FORMAT_PCM_24 || t == SF_FORMAT_PCM_32 ||
                                    t == SF_FORMAT_FLOAT || t == SF_FORMAT_DOUBLE;
    if (!wav.refused.empty() && sndfile.clean && sndfile.delivered > 0 && fast_path_encoding &&
        !lenient.nested_form)
        CHECK(wav.refused.find(": ends mid-sample: ") != std::string::npos);
    if (!wav.clean || !sndfile.clean || wav.capped || sndfile.capped) return;
    const stream_facts &a = wav.facts, &b = sndfile.facts;
    // A data size of 0 is "to the end" to the fast path, none to libsndfile.
    if (a.kind != b.kind || a.sf_subtype != b.sf_subtype || !a.frames || a.frames != b.frames) return;
    CHECK(a.rate == b.rate && a.channels == b.channels);
    if (!lenient.data_twice) CHECK(wav.delivered == sndfile.delivered && wav.hash == sndfile.hash);
}

// The layout parsers the libsndfile row calls for AIFF, CAF and FLAC, on
// the input as a file of that kind and as a layout chunk's body.
void check_stated(const stated_layout &s, uint32_t channels) {
    switch (s.what) {
    case stated_layout::kind::none: CHECK(s.layout.empty()); break;
    case stated_layout::kind::layout:  // empty: FLAC's own order has none for the count
        CHECK(s.layout.empty() || s.layout.size() == channels);
        for (const uint32_t p : s.layout) CHECK(one_position(p));
        break;
    case stated_layout::kind::unreadable: CHECK(!s.why.empty()); break;
    }
}

void layout_parsers(const uint8_t *data, size_t size) {
    const read_at_fn read = [data, size](uint64_t at, uint8_t *out, size_t n) {
        if (at > size || n > size - at) return false;
        if (n > 0) std::memcpy(out, data + at, n);
        return true;
    };
    for (const uint32_t channels : {1u, 2u, 6u, 8u, 24u}) {
        check_stated(aiff_caf_layout(read, channels), channels);
        check_stated(flac_layout(read, channels), channels);
        check_stated(chan_layout(data, size, channels), channels);
    }
}

// A file and a pipe of the same bytes read alike: both fail, or both give
// the same stream and the same samples; but for containers read through
// FFmpeg's libraries.
void check_alike(const outcome &file, const outcome &pipe) {
    // FFmpeg's demuxers read otherwise where they can seek: they resync on
    // damaged data, look for tags at the end, need an index there (ffmpeg's
    // own command decodes such a file and its pipe to other lengths, or
    // only one of them). A read through them is checked on its own.
    if ((file.opened && file.facts.origin) || (pipe.opened && pipe.facts.origin)) return;
    const bool file_ok = file.opened && file.clean, pipe_ok = pipe.opened && pipe.clean;
    CHECK(file_ok == pipe_ok);
    if (!file.opened || !pipe.opened) return;
    const stream_facts &a = file.facts, &b = pipe.facts;
    CHECK(a.rate == b.rate && a.channels == b.channels && a.kind == b.kind);
    CHECK(a.pcm_bits == b.pcm_bits && a.exact_bits == b.exact_bits && a.sf_subtype == b.sf_subtype);
    CHECK(a.layout == b.layout);
    if (a.frames && b.frames) CHECK(*a.frames == *b.frames);
    if (file.clean && pipe.clean) {
        CHECK(file.delivered == pipe.delivered);
        CHECK(file.hash == pipe.hash);
    }
}

}  // namespace

// Leaks inside the codec libraries libsndfile loads, on inputs they refuse
// (libvorbis keeps what a broken Ogg Vorbis header made it allocate). A
// SNDFILE the tool does not close still shows: libsndfile's own blocks
// are not suppressed.
extern "C" const char *__lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A reader that stops early leaves a pipe's writer to EPIPE, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    memfd = ::memfd_create("readers_fuzzer_input", MFD_CLOEXEC);
    CHECK(memfd >= 0);
    saved_stdin = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stdin < 0) {  // no standard input at all: /dev/null stands in
        saved_stdin = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        CHECK(saved_stdin >= 0);
    }
    // libsndfile reads a pipe from an unlinked copy in TMPDIR: in memory,
    // where /dev/shm is a tmpfs (the copy is never larger than the input).
    struct statfs shm {};
    constexpr long tmpfs_magic = 0x01021994;
    if (std::getenv("BREVAK_FUZZ_KEEP_TMPDIR") == nullptr && ::statfs("/dev/shm", &shm) == 0 &&
        shm.f_type == tmpfs_magic)
        ::setenv("TMPDIR", "/dev/shm", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    put_file(data, size);
    const outcome file = through_table(data, size, true);
    const outcome pipe = through_table(data, size, false);
    if (size <= probe_bytes && !file.capped && !pipe.capped) check_alike(file, pipe);
    outcome wav, sndfile;
    for (const open_reader_fn open : forced_rows) {
        const outcome o = forced(open, data, size, true, file);
        if (open == open_wav) wav = o;
        if (open == open_sndfile) sndfile = o;
        // Raw PCM from a pipe is the WAV reader's byte path, read above.
        if (open != open_raw) forced(open, data, size, false, pipe);
    }
    check_rows_agree(wav, sndfile, lenient_for(data, size));
    layout_parsers(data, size);
    return 0;
}
