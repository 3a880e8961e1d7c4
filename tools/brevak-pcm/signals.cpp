// SPDX-License-Identifier: MIT
#include "signals.h"

#include <unistd.h>

#include <cstring>

#include "common.h"

namespace brevak_tool {
namespace {

constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Async-signal-safe copies of what the handler needs: the message about
// the main output and one temporary name per output slot.
char interrupt_message[1024];
char interrupt_temp[2][8192];
volatile sig_atomic_t have_temp[2] = {0, 0};

void on_signal(int signo) {
    for (int i = 0; i < 2; ++i)
        if (have_temp[i]) unlink(interrupt_temp[i]);
    const ssize_t ignored = ::write(STDERR_FILENO, interrupt_message, std::strlen(interrupt_message));
    (void)ignored;
    _exit(128 + signo);
}

}  // namespace

signal_block::signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fatal_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

signal_block::~signal_block() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void register_cleanup(int slot, const std::string &message, const std::string *temp) {
    have_temp[slot] = 0;
    if (slot == 0) {
        std::string text = "\nbrevak-pcm: interrupted; ";
        text += message;
        text += '\n';
        copy_bounded(interrupt_message, sizeof interrupt_message, text);
    }
    if (temp != nullptr && temp->size() < sizeof interrupt_temp[slot]) {
        copy_bounded(interrupt_temp[slot], sizeof interrupt_temp[slot], *temp);
        have_temp[slot] = 1;
    }
}

void install_signal_handlers() {
    copy_bounded(interrupt_message, sizeof interrupt_message, "\nbrevak-pcm: interrupted\n");
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_signals) sigaddset(&sa.sa_mask, s);
    for (int s : fatal_signals) sigaction(s, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace brevak_tool
