// SPDX-License-Identifier: MIT
#include "platform/core/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kCaughtSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read anywhere: lock-free atomics are safe to touch in a handler.
std::atomic<int> g_firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The self-pipe. Both ends are set once, before any handler is installed, and never change.
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};

void OnTerminationSignal(int signal) {
    const int savedErrno = errno; // the handler may interrupt code that is about to read errno
    int none = 0;
    if (g_firstSignal.compare_exchange_strong(none, signal)) {
        // One byte is enough: the end is readable from now on, and nothing ever drains it.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_wakeWrite.load(), &byte, 1);
    }
    errno = savedErrno;
}

// Installs the handlers; the first call does the work, later calls find it done.
void Install() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeRead.store(ends[0]);
        g_wakeWrite.store(ends[1]);
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kCaughtSignals)
        sigaddset(&action.sa_mask, signal); // one handler at a time decides which signal was first
    action.sa_flags = SA_RESTART;
    for (int signal : kCaughtSignals)
        ::sigaction(signal, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace

void CatchTerminationSignals() {
    static std::once_flag installed;
    std::call_once(installed, Install);
}

bool TerminationRequested() {
    return g_firstSignal.load(std::memory_order_relaxed) != 0;
}

int TerminationSignal() {
    return g_firstSignal.load();
}

int TerminationWakeFd() {
    return g_wakeRead.load();
}

void EndProcessForTermination() {
    const int signal = g_firstSignal.load();
    if (signal != 0) {
        // Default disposition, and the signal unblocked, so raising it ends the process as the
        // sender meant and a parent's wait status says which signal it was.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
    }
    ::_exit(128 + signal);
}
