// SPDX-License-Identifier: MIT
// Termination signals in a child process: the flag, the wake-up descriptor and the way the child
// finally ends, as a parent sees it; and a write past the file-size limit as an error.
#include "platform/core/termination.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child found, told to the parent through its exit code when the signal did not end it.
enum ChildFault {
    kWakeFdBeforeCatching = 10,
    kNoWakeFd,
    kFlagBeforeSignal,
    kNotWoken,
    kFlagNotSet,
    kWrongSignal,
    kWakeFdNotCloseOnExec,
};

// Runs in the child: catches, tells the parent it is ready, waits to be woken by `first` (and
// perhaps a later `second`), checks what it sees and ends as the first signal would have.
[[noreturn]] void ChildWaitsForSignals(int ready, int first) {
    if (TerminationWakeFd() != -1)
        ::_exit(kWakeFdBeforeCatching);
    CatchTerminationSignals();
    CatchTerminationSignals();
    const int wake = TerminationWakeFd();
    if (wake < 0)
        ::_exit(kNoWakeFd);
    if ((::fcntl(wake, F_GETFD) & FD_CLOEXEC) == 0)
        ::_exit(kWakeFdNotCloseOnExec);
    if (TerminationRequested() || TerminationSignal() != 0)
        ::_exit(kFlagBeforeSignal);
    const char byte = 1;
    (void)!::write(ready, &byte, 1);
    pollfd waiting{.fd = wake, .events = POLLIN, .revents = 0};
    while (::poll(&waiting, 1, 20000) == -1 && errno == EINTR) {
    }
    if ((waiting.revents & POLLIN) == 0)
        ::_exit(kNotWoken);
    // Tells the parent it was woken, then gives the parent's second signal, which must change
    // nothing, time to arrive.
    (void)!::write(ready, &byte, 1);
    timespec pause{.tv_sec = 0, .tv_nsec = 200'000'000};
    while (::nanosleep(&pause, &pause) == -1 && errno == EINTR) {
    }
    if (!TerminationRequested())
        ::_exit(kFlagNotSet);
    if (TerminationSignal() != first)
        ::_exit(kWrongSignal);
    EndProcessForTermination();
}

struct SignalCase {
    int first;
    int second; // 0: only one signal
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << sigabbrev_np(c.first);
    if (c.second != 0)
        *out << " then " << sigabbrev_np(c.second);
}

class TerminationSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminationSignals, SetTheFlagWakeTheFdAndEndTheProcessByTheFirstSignal) {
    const SignalCase c = GetParam();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ChildWaitsForSignals(ready[1], c.first);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, c.first);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child was not woken";
    if (c.second != 0)
        ::kill(child, c.second);
    ::close(ready[0]);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.first);
}

INSTANTIATE_TEST_SUITE_P(Each, TerminationSignals,
                         testing::Values(SignalCase{SIGTERM, 0}, SignalCase{SIGHUP, 0},
                                         SignalCase{SIGINT, 0}, SignalCase{SIGTERM, SIGINT},
                                         SignalCase{SIGHUP, SIGTERM}));

TEST(TerminationSignals, AWritePastTheFileSizeLimitFailsWithEfbig) {
    ScopedTempDir dir;
    const std::string path = dir / "limited";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CatchTerminationSignals();
        const rlimit limit{.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            ::_exit(3);
        const std::string block(8192, 'x');
        const ssize_t first = ::write(fd, block.data(), block.size());  // short: up to the limit
        const ssize_t second = ::write(fd, block.data(), block.size()); // nothing fits: EFBIG
        ::_exit(first == 4096 && second == -1 && errno == EFBIG ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
