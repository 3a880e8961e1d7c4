/* SPDX-License-Identifier: MIT */
// A recording fake host: a callback lookup that answers a chosen subset of
// names, recording reporters and allocators, and an out_stream that logs
// every call and lends buffers of exactly the size asked, so the sanitizer
// build catches any store past a buffer's end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brevak_pcm.h"

namespace fake {

inline const std::set<std::string> all_names = {"malloc",     "free",       "err_printf",
                                                "prg_printf", "wrn_printf", "inf_printf"};

// The host's callbacks. The module's lookup is a plain function, so one host
// is current at a time: the latest one constructed.
class Host {
public:
    explicit Host(std::set<std::string> answered = all_names);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    static Host &current();
    callback_lookup lookup() const;

    std::set<std::string> answered;
    std::vector<std::string> asked;  // names, in order

    // Allocator: the call with index fail_alloc_at (0-based) returns null.
    int fail_alloc_at = -1;
    std::vector<uint64_t> alloc_sizes;
    std::map<void *, uint64_t> live;  // blocks handed out and not yet freed
    std::vector<void *> freed;
    int bad_frees = 0;  // frees of blocks this host never handed out

    // "channel_mask", answered when "channel_mask" is in `answered`.
    uint32_t channel_mask = 0;
    int mask_calls = 0;

    std::vector<std::string> errors;  // formatted "err_printf" messages
    int other_reports = 0;            // calls of prg/wrn/inf_printf

    // Called first in every "malloc", "free" and "err_printf" call, with
    // that name: a host whose callbacks call back into the module.
    std::function<void(const char *callback)> on_call;

private:
    Host *previous_;
};

// One call the module made on the stream.
struct Event {
    enum Kind { buffer_size, get_buffer, write, mark } kind;
    explicit Event(Kind k) : kind(k) {}
    int64_t value = 0;  // get_buffer size, write count, mark position
    uint32_t code = 0;  // mark code
    const void *info = nullptr;
    uint8_t info_size = 0;
    unit_info unit{};           // copy of the mark's unit_info (info_size 16)
    std::vector<uint8_t> bytes;  // the bytes a write handed over
};

// A unit as the host sees it: the bytes of a write and the mark behind it.
struct Unit {
    std::vector<uint8_t> bytes;
    uint32_t size;
    int64_t time;
    bool operator==(const Unit &) const = default;
};

class Stream {
public:
    explicit Stream(uint32_t buffer_size = 65536);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    out_stream *get() { return &link_.base; }

    // Every call in order, as text: "buffer_size", "get_buffer(4096)",
    // "write(4)", "mark(0,0xf0002,16)".
    std::vector<std::string> calls() const;
    // The units delivered: each write followed by a unit-end mark.
    std::vector<Unit> units() const;
    // All bytes handed over, in order.
    std::vector<uint8_t> bytes() const;
    void clear_events() { events.clear(); }

    uint32_t size;                  // what buffer_size answers
    int fail_get_buffer_at = -1;    // this get_buffer call (0-based) returns null
    int bad_write_at = -1;          // this write call (0-based) returns count + bad_write_delta
    int32_t bad_write_delta = -1;
    std::vector<Event> events;
    bool misuse = false;  // a write beyond the lent buffer, or without one
    std::vector<uint8_t *> lent;  // every buffer handed out, in order
    // Called first in every stream call, with its name: "get_buffer",
    // "write", "buffer_size" or "mark".
    std::function<void(const char *callback)> on_call;

private:
    static Stream &of(out_stream *s);
    static uint8_t *get_buffer_cb(out_stream *s, uint32_t size);
    static int32_t write_cb(out_stream *s, int32_t count);
    static uint32_t buffer_size_cb(out_stream *s);
    static void mark_cb(out_stream *s, int32_t position, uint32_t code, void *info, uint8_t size);
    void release_current();

    // The module's stream pointer is &link_.base; owner leads back here.
    struct Link {
        out_stream base;
        Stream *owner;
    } link_;
    uint8_t *current_ = nullptr;
    uint32_t current_size_ = 0;
    int get_buffer_calls_ = 0;
    int write_calls_ = 0;
};

// PCM bytes 0, 1, 2, ... (mod 251) so that every position is told apart.
std::vector<uint8_t> ramp(size_t n, unsigned seed = 0);
// The bytes with every pair exchanged.
std::vector<uint8_t> swapped(std::vector<uint8_t> bytes);

// Settings as brevakDefaults leaves them, with output type and channels.
brevak_settings settings(uint32_t output_type = OUTPUT_DVD, uint32_t channel_mode = 1);

}  // namespace fake
