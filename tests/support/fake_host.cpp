// SPDX-License-Identifier: MIT
#include "support/fake_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fake {
namespace {

// Plays the host and the output stream for the tests, records what is asked of them and fails on
// request. The host callbacks get no context argument, so they find their Host through
// current_host, which each new Host takes over and hands back when destroyed. Stream callbacks
// find their Stream through the Link around the out_stream they receive. Each stream callback
// appends an Event, and calls(), units() and bytes() are all derived from that list.
Host *current_host = nullptr;
std::vector<Host *> all_hosts;  // a block goes back to the host that lent it

void *host_malloc(uint64_t size) {
    Host &h = Host::current();
    if (h.on_call) h.on_call("malloc");
    const int index = static_cast<int>(h.alloc_sizes.size());
    h.alloc_sizes.push_back(size);
    // The index counts from 0 and includes refused requests, so 0 fails the first one. The size is
    // recorded either way.
    if (index == h.fail_alloc_at) return nullptr;
    // A request for 0 bytes gets a real block, because malloc(0) may return null and would look
    // like a failure.
    void *block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    h.live[block] = size;
    return block;
}

void host_free(void *block) {
    if (Host::current().on_call) Host::current().on_call("free");
    // The block may belong to an outer Host while a newer one is current, so all of them are
    // searched.
    for (Host *h : all_hosts) {
        if (h->live.erase(block) != 0) {
            h->freed.push_back(block);
            std::free(block);
            return;
        }
    }
    // No host has this block live, as after a second free. It is counted and not passed to
    // std::free.
    Host::current().freed.push_back(block);
    ++Host::current().bad_frees;
}

void host_err_printf(const char *format, ...) {
    if (Host::current().on_call) Host::current().on_call("err_printf");
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Host::current().errors.emplace_back(text);
}

void host_other_printf(const char *, ...) { ++Host::current().other_reports; }
// Has a leading pointer before the format, so it needs its own signature: calling a function
// through a mismatched type is undefined.
void host_prg_printf(void *, const char *, ...) { ++Host::current().other_reports; }

uint32_t host_channel_mask() {
    ++Host::current().mask_calls;
    return Host::current().channel_mask;
}

brevak_function host_lookup(const char *name) {
    Host &h = Host::current();
    // Recorded before the answer is decided, so names the host does not know are listed too.
    h.asked.emplace_back(name);
    if (h.answered.count(name) == 0) return nullptr;
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<brevak_function>(host_malloc);
    if (n == "free") return reinterpret_cast<brevak_function>(host_free);
    if (n == "err_printf") return reinterpret_cast<brevak_function>(host_err_printf);
    if (n == "prg_printf") return reinterpret_cast<brevak_function>(host_prg_printf);
    if (n == "channel_mask") return reinterpret_cast<brevak_function>(host_channel_mask);
    return reinterpret_cast<brevak_function>(host_other_printf);
}

}  // namespace

Host::Host(std::set<std::string> names) : answered(std::move(names)), previous_(current_host) {
    current_host = this;
    all_hosts.push_back(this);
}

// Frees what is still live, so a test must look at live before this. Hosts must go in reverse
// order of creation, or current_host would point to a destroyed one.
Host::~Host() {
    for (auto &[block, size] : live) std::free(block);
    std::erase(all_hosts, this);
    current_host = previous_;
}

Host &Host::current() {
    if (current_host == nullptr) throw std::logic_error("no fake::Host");
    return *current_host;
}

callback_lookup Host::lookup() const { return host_lookup; }

Stream::Stream(uint32_t buffer_size) : size(buffer_size) {
    std::memset(&link_.base, 0, sizeof link_.base);
    link_.base.get_buffer = get_buffer_cb;
    link_.base.write = write_cb;
    link_.base.buffer_size = buffer_size_cb;
    link_.base.mark = mark_cb;
    link_.owner = this;
}

Stream::~Stream() { release_current(); }

// The cast holds only while base is the first member of Link.
Stream &Stream::of(out_stream *s) { return *reinterpret_cast<Link *>(s)->owner; }

void Stream::release_current() {
    delete[] current_;
    current_ = nullptr;
    current_size_ = 0;
}

uint8_t *Stream::get_buffer_cb(out_stream *s, uint32_t size) {
    Stream &st = of(s);
    if (st.on_call) st.on_call("get_buffer");
    Event e{Event::get_buffer};
    e.value = size;
    st.events.push_back(e);
    // A new request ends the previous buffer, written or not, so only one is valid at a time.
    st.release_current();
    if (st.get_buffer_calls_++ == st.fail_get_buffer_at) return nullptr;
    // Exactly the size asked: any store beyond it is a heap overflow.
    st.current_ = new uint8_t[size];
    st.current_size_ = size;
    // Kept as an address for comparison; the memory is gone after the next request or write.
    st.lent.push_back(st.current_);
    return st.current_;
}

int32_t Stream::write_cb(out_stream *s, int32_t count) {
    Stream &st = of(s);
    if (st.on_call) st.on_call("write");
    Event e{Event::write};
    e.value = count;
    // The sign is tested first, since -1 cast to uint32_t would be 4294967295. Writing 0 bytes
    // needs no buffer.
    if (count < 0 || static_cast<uint32_t>(count) > st.current_size_ ||
        (count > 0 && st.current_ == nullptr)) {
        st.misuse = true;
    } else if (count > 0) {
        e.bytes.assign(st.current_, st.current_ + count);
    }
    st.events.push_back(std::move(e));
    // The module never touches a buffer after handing it over.
    st.release_current();
    // Only the returned count is falsified; the event already holds the real one.
    if (st.write_calls_++ == st.bad_write_at) return count + st.bad_write_delta;
    return count;
}

uint32_t Stream::buffer_size_cb(out_stream *s) {
    Stream &st = of(s);
    if (st.on_call) st.on_call("buffer_size");
    st.events.push_back(Event{Event::buffer_size});
    return st.size;
}

void Stream::mark_cb(out_stream *s, int32_t position, uint32_t code, void *info, uint8_t size) {
    Stream &st = of(s);
    if (st.on_call) st.on_call("mark");
    Event e{Event::mark};
    e.value = position;
    e.code = code;
    e.info = info;
    e.info_size = size;
    // Copied now, because the caller's info need not outlive the call.
    if (size == sizeof(unit_info) && info != nullptr) std::memcpy(&e.unit, info, sizeof e.unit);
    st.events.push_back(std::move(e));
}

std::vector<std::string> Stream::calls() const {
    std::vector<std::string> out;
    char text[64];
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::buffer_size: out.emplace_back("buffer_size"); break;
        case Event::get_buffer:
            std::snprintf(text, sizeof text, "get_buffer(%lld)", static_cast<long long>(e.value));
            out.emplace_back(text);
            break;
        case Event::write:
            std::snprintf(text, sizeof text, "write(%lld)", static_cast<long long>(e.value));
            out.emplace_back(text);
            break;
        case Event::mark:
            // The info pointer is left out, as addresses would make equal recordings differ.
            std::snprintf(text, sizeof text, "mark(%lld,0x%x,%u)", static_cast<long long>(e.value),
                          e.code, e.info_size);
            out.emplace_back(text);
            break;
        }
    }
    return out;
}

std::vector<Unit> Stream::units() const {
    std::vector<Unit> out;
    std::vector<uint8_t> last;
    for (const Event &e : events) {
        // A unit gets the bytes of the last write before its end mark, so earlier writes are not
        // joined to it.
        if (e.kind == Event::write) last = e.bytes;
        if (e.kind == Event::mark && e.code == MARK_UNIT_END) {
            out.push_back({last, e.unit.size, e.unit.time});
            last.clear();
        }
    }
    return out;
}

std::vector<uint8_t> Stream::bytes() const {
    std::vector<uint8_t> out;
    for (const Event &e : events)
        if (e.kind == Event::write) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

std::vector<uint8_t> ramp(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    // 251 is prime, so the pattern does not repeat at powers of two: with seed 0, byte 256 is 5,
    // not 0.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i + seed) % 251);
    return v;
}

std::vector<uint8_t> swapped(std::vector<uint8_t> bytes) {
    // An odd last byte stays in place: 1, 2, 3 becomes 2, 1, 3. Writing i + 1 < size() avoids the
    // wraparound of size() - 1 on empty input.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

brevak_settings settings(uint32_t output_type, uint32_t channel_mode) {
    // Zeroed first because brevakDefaults leaves sample_count alone.
    brevak_settings s{};
    brevakDefaults(&s);
    s.output_type = output_type;
    s.channel_mode = channel_mode;
    return s;
}

}  // namespace fake
