// The host side of the module's interface: callbacks answered by name, an
// out_stream that writes each unit to a file descriptor and records the
// unit-end marks, and the output file itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brevak_pcm.h"

namespace brevak_tool {

// Prefixes every message the module reports through "err_printf"; names the
// file the current step is about.
void set_report_context(const std::string &context);
// Answers "malloc", "free", "err_printf", "wrn_printf", "inf_printf" and
// "prg_printf".
brevak_function host_lookup(const char *name);
// While set, "err_printf" also keeps each message in `sink` instead of
// printing it (the check subcommand prints them with their codes).
void capture_reports(std::vector<std::string> *sink);

struct unit_record {
    uint64_t offset;  // in the output
    uint64_t bytes;   // bytes written for this unit (0 when it was left out)
    uint32_t mark_size;
    int64_t mark_time;
};

// The largest unit is a BDAV frame of 960 six-channel samples.
constexpr uint32_t stream_buffer_bytes = 11520;

struct file_stream {
    out_stream base{};  // first member: the module sees only this part
    int fd = -1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(stream_buffer_bytes);
    uint64_t written = 0;        // bytes in the output so far
    uint64_t unit_start = 0;     // where the unit being written began
    bool skip_first_unit = false;  // --frames-only: the LPCM parameter header
    bool first_unit = true;
    int write_errno = 0;          // first failure of write(2), 0 if none
    std::vector<unit_record> units;

    explicit file_stream(int out_fd);
};

// The output: standard output, a file that is not regular (a device or a
// pipe) written in place, or a regular file written to a temporary file in
// the same directory and renamed over the name on success.
class output_file {
public:
    // Returns false with `error` set when the output cannot be opened.
    // `slot` 0 is the main output, named in the interrupt message; slot 1
    // a side output whose temporary file an interrupt removes as well.
    bool open(const std::string &name, std::string &error, int slot = 0);
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    // True when the bytes can be rewritten later (WAV header sizes).
    bool seekable() const { return seekable_; }
    // Writes `bytes` at `offset` from where the output began.
    bool patch(uint64_t offset, const uint8_t *bytes, size_t n);
    // Closes and, for a temporary file, renames it into place.
    bool commit(std::string &error);
    // Closes and removes a temporary file; safe to call more than once.
    void discard();

    ~output_file() { discard(); }

private:
    std::string name_;
    std::string temp_;
    int fd_ = -1;
    bool owns_fd_ = false;
    int slot_ = 0;
    bool seekable_ = false;
    uint64_t origin_ = 0;
};

// SIGINT and SIGTERM end the run at once: the handler removes the
// temporary file registered here, says which output was not written and
// exits with 128 + the signal's number. A library call or a blocking read
// in progress needs no cooperation for that.
void install_signal_handlers();
// `message` says what became of the output in `slot` (0 or 1, see
// output_file::open); `temp` may be null.
void register_interrupt_cleanup(int slot, const std::string &message, const char *temp);

}  // namespace brevak_tool
