// SPDX-License-Identifier: MIT
#include "output/interrupts.h"

#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "base/text.h"

namespace brevak_tool {
namespace {

constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Async-signal-safe copies of what the handler needs, per output slot:
// the temporary file to remove and, for a main output (an even slot), the
// line that says what became of it. A slot's flags go down before its text
// changes and up after, so a handler on any thread reads whole texts.
struct slot {
    char temp[4096];
    char message[1024];
    std::atomic<int> have_temp{0};
    std::atomic<int> have_message{0};
};
static_assert(std::atomic<int>::is_always_lock_free);
slot slots[cleanup_slots];

void write_text(const char *text) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int signo) {
    for (slot &s : slots)
        if (s.have_temp.load(std::memory_order_acquire) != 0) unlink(s.temp);
    bool said = false;
    for (slot &s : slots)
        if (s.have_message.load(std::memory_order_acquire) != 0) {
            write_text(said ? "" : "\n");
            write_text(s.message);
            said = true;
        }
    if (!said) write_text("\nbrevak-pcm: interrupted\n");
    _exit(128 + signo);
}

}  // namespace

signal_block::signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fatal_signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

signal_block::~signal_block() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void register_cleanup(int index, const std::string &message, const std::string *temp) {
    slot &s = slots[index];
    s.have_temp.store(0, std::memory_order_release);
    if (index % 2 == 0) {
        s.have_message.store(0, std::memory_order_release);
        copy_bounded(s.message, sizeof s.message, "brevak-pcm: interrupted; " + message + "\n");
        s.have_message.store(1, std::memory_order_release);
    }
    if (temp != nullptr && temp->size() < sizeof s.temp) {
        copy_bounded(s.temp, sizeof s.temp, *temp);
        s.have_temp.store(1, std::memory_order_release);
    }
}

void release_cleanup(int index) {
    slots[index].have_temp.store(0, std::memory_order_release);
    slots[index].have_message.store(0, std::memory_order_release);
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_signals) sigaddset(&sa.sa_mask, s);
    for (int s : fatal_signals) sigaction(s, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace brevak_tool
