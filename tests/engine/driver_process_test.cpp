// SPDX-License-Identifier: MIT
// The headless driver as real processes: two runs on one destination, a run
// ended by a signal in the middle of an expansion or an append, a run killed
// outright, and a run under a file-size limit. Each run works in a temporary
// folder of its own; the test freezes a run with SIGSTOP at the moment it
// wants, so what happens there does not depend on timing.
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A run of the driver in a child process, its standard error kept in a file.
class DriverRun {
public:
    // `limitBytes` > 0 sets RLIMIT_FSIZE in the child, with SIGXFSZ at its
    // default, as a shell's `ulimit -f` leaves it.
    DriverRun(const std::vector<std::string>& arguments, const std::string& errors,
              rlim_t limitBytes = 0) {
        std::vector<char*> argv{const_cast<char*>(GRIBJOIN_DRIVER)};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid != 0)
            return;
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(120);
        if (limitBytes > 0) {
            const rlimit limit{.rlim_cur = limitBytes, .rlim_max = limitBytes};
            signal(SIGXFSZ, SIG_DFL);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(121);
        }
        execv(argv[0], argv.data());
        _exit(122);
    }
    ~DriverRun() {
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }

    pid_t pid() const { return m_pid; }

    // True once the run has `path` open, false when it ended first or took
    // longer than a minute to get there.
    bool WaitUntilOpen(const std::string& path) {
        const std::string wanted = fs::weakly_canonical(path).string();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            if (HasOpen(wanted, error))
                return true;
            int status = 0;
            if (error || waitpid(m_pid, &status, WNOHANG) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Holds the run (stopped, as by SIGSTOP) at a moment when it has `path`
    // open: stops it, looks, and lets it go on until it does, so that a short
    // step is caught however busy the machine is. False when the run ended
    // first or took longer than a minute to get there.
    bool HoldWhileOpen(const std::string& path) {
        const std::string wanted = fs::weakly_canonical(path).string();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            kill(m_pid, SIGSTOP);
            int status = 0;
            if (waitpid(m_pid, &status, WUNTRACED) != m_pid || !WIFSTOPPED(status)) {
                m_waited = true; // it ended, and is reaped
                return false;
            }
            std::error_code error;
            if (HasOpen(wanted, error))
                return true;
            kill(m_pid, SIGCONT);
            if (error)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    int Wait() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_waited = true;
        return status;
    }

private:
    bool HasOpen(const std::string& wanted, std::error_code& error) const {
        const std::string folder = "/proc/" + std::to_string(m_pid) + "/fd";
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            std::error_code ignored;
            if (fs::read_symlink(entry.path(), ignored) == wanted)
                return true;
        }
        return false;
    }

    pid_t m_pid = -1;
    bool m_waited = false;
};

// Sources as a long run has them: a plain one, a compressed one that takes a
// good while to expand (many streams of hardly compressible data), and
// another plain one; at the destination, the result of an earlier run, or
// nothing.
struct Scene {
    explicit Scene(const ScopedTempDir& dir, bool earlierResult = true)
        : first(dir / "p1.grb"), big(dir / "big.grb.bz2"), copy(dir / "big.grb"),
          last(dir / "p3.grb"), destination(dir / "D.grb") {
        if (earlierResult)
            WriteFile(destination, kEarlierResult);
        WriteFile(first, firstBytes);
        WriteFile(last, lastBytes);
        // Each stream a message of its own: the same message again would be
        // a repeat, which the run reports.
        std::string packed;
        for (int i = 0; i < kStreams; ++i) {
            const std::string block = GribMessage(900000, 7 + i);
            packed += Bz2Compress(block);
            bigBytes += block;
        }
        WriteFile(big, packed);
    }
    std::vector<std::string> Arguments() const { return {destination, first, big, last}; }

    static constexpr int kStreams = 8;
    static constexpr const char* kEarlierResult = "the result of an earlier run";
    const std::string firstBytes = GribMessage(100000, 1);
    const std::string lastBytes = GribMessage(3000000, 3);
    std::string bigBytes;
    std::string first, big, copy, last, destination;
};

// The names in `dir`, hidden ones included.
std::vector<std::string> Names(const ScopedTempDir& dir) {
    std::vector<std::string> names;
    for (const auto& [name, content] : TakeSnapshot(dir.path()))
        names.push_back(name);
    return names;
}

// With an earlier result at the destination or without one, the first run
// holds the file at the destination path from its start.
TEST(DriverProcesses, ASecondRunOnADestinationInUseIsRefusedAndTheFirstRunEndsWhole) {
    for (const bool earlierResult : {true, false}) {
        SCOPED_TRACE(earlierResult ? "over an earlier result" : "where there was none");
        ScopedTempDir dir, other;
        const Scene scene(dir, earlierResult);
        const std::string q = other / "q.grb";
        WriteFile(q, GribText("Q"));

        DriverRun first(scene.Arguments(), other / "first.err");
        ASSERT_TRUE(first.WaitUntilOpen(scene.big)) << "the first run never expanded its source";
        kill(first.pid(), SIGSTOP); // held in the middle of its expansion
        if (earlierResult) {
            EXPECT_EQ(ReadFile(scene.destination), Scene::kEarlierResult)
                << "the earlier result is gone while the first run works";
        }

        DriverRun second({scene.destination, q}, other / "second.err");
        const int secondStatus = second.Wait();
        kill(first.pid(), SIGCONT);
        const int firstStatus = first.Wait();

        ASSERT_TRUE(WIFEXITED(secondStatus));
        EXPECT_EQ(WEXITSTATUS(secondStatus), 2) << "the second run was not refused";
        EXPECT_NE(
            ReadFile(other / "second.err")
                .find("message: Could not replace output GRIB file " + scene.destination + "."),
            std::string::npos)
            << ReadFile(other / "second.err");
        ASSERT_TRUE(WIFEXITED(firstStatus));
        EXPECT_EQ(WEXITSTATUS(firstStatus), 0) << ReadFile(other / "first.err");
        EXPECT_TRUE(ReadFile(scene.destination) ==
                    scene.firstBytes + scene.bigBytes + scene.lastBytes)
            << "the destination is not the first run's whole result";
    }
}

// A run whose compressed source expands onto another run's destination: the
// expanded copy asks for the lock of the file it would replace, finds it
// held, and the source is reported and skipped; the first run's result is
// whole.
TEST(DriverProcesses, AnExpansionOntoTheDestinationOfARunningJoinIsSkipped) {
    for (const bool earlierResult : {true, false}) {
        SCOPED_TRACE(earlierResult ? "over an earlier result" : "where there was none");
        ScopedTempDir dir, other;
        const Scene scene(dir, earlierResult);
        const std::string packed = dir / "D.grb.bz2";
        WriteFile(packed, Bz2Compress(GribText("B")));

        DriverRun first(scene.Arguments(), other / "first.err");
        ASSERT_TRUE(first.WaitUntilOpen(scene.big)) << "the first run never expanded its source";
        kill(first.pid(), SIGSTOP); // held in the middle of its expansion

        DriverRun second({other / "B.grb", packed}, other / "second.err");
        const int secondStatus = second.Wait();
        kill(first.pid(), SIGCONT);
        const int firstStatus = first.Wait();

        ASSERT_TRUE(WIFEXITED(secondStatus));
        EXPECT_EQ(WEXITSTATUS(secondStatus), 1) << ReadFile(other / "second.err");
        EXPECT_NE(ReadFile(other / "second.err")
                      .find("message: Could not expand compressed GRIB file " + packed + "."),
                  std::string::npos)
            << ReadFile(other / "second.err");
        ASSERT_TRUE(WIFEXITED(firstStatus));
        EXPECT_EQ(WEXITSTATUS(firstStatus), 0) << ReadFile(other / "first.err");
        EXPECT_TRUE(ReadFile(scene.destination) ==
                    scene.firstBytes + scene.bigBytes + scene.lastBytes)
            << "the destination is not the first run's whole result";
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"D.grb", "D.grb.bz2", "big.grb",
                                                        "big.grb.bz2", "p1.grb", "p3.grb"}));
    }
}

// A signal that ends the program: the run stops as for Cancel, then the
// program ends by that signal.
struct SignalCase {
    const char* name;
    int signal;
    bool duringAppend; // else during the expansion
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class EndedBySignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndedBySignal, KeepsTheOldDestinationAndLeavesNothingButCompletedCopies) {
    const SignalCase& c = GetParam();
    ScopedTempDir dir, other;
    const Scene scene(dir);

    // For a signal during the append, an earlier copy stands at the
    // target: the run holds it open, locked, while the new copy is flushed to
    // take its place, and then reads the new copy to append it. Where nothing
    // stood, the copy is placed without a flush and appended within a
    // millisecond or two, too short to be caught on a busy machine.
    if (c.duringAppend)
        WriteFile(scene.copy, "the copy of an earlier run");
    DriverRun run(scene.Arguments(), other / "run.err");
    ASSERT_TRUE(run.HoldWhileOpen(c.duringAppend ? scene.copy : scene.big));
    kill(run.pid(), c.signal);
    kill(run.pid(), SIGCONT);
    const int status = run.Wait();

    ASSERT_TRUE(WIFSIGNALED(status))
        << "exited with " << WEXITSTATUS(status) << ": " << ReadFile(other / "run.err");
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::vector<std::string> expected{"D.grb", "big.grb.bz2", "p1.grb", "p3.grb"};
    if (c.duringAppend) {
        expected.insert(expected.begin() + 1, "big.grb");
        EXPECT_TRUE(ReadFile(scene.copy) == scene.bigBytes) << "the copy is not complete";
    }
    EXPECT_EQ(Names(dir), expected);
    EXPECT_EQ(ReadFile(scene.destination), Scene::kEarlierResult);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         testing::Values(SignalCase{"TermDuringExpansion", SIGTERM, false},
                                         SignalCase{"HangupDuringExpansion", SIGHUP, false},
                                         SignalCase{"InterruptDuringExpansion", SIGINT, false},
                                         SignalCase{"TermDuringAppend", SIGTERM, true},
                                         SignalCase{"HangupDuringAppend", SIGHUP, true},
                                         SignalCase{"InterruptDuringAppend", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the file system makes files without a name, an expansion and the new
// destination are such files until complete: a run killed outright leaves no
// hidden file behind, and the old destination as it was.
TEST(DriverProcesses, KilledDuringAnExpansionLeavesNoHiddenFile) {
    ScopedTempDir dir, other;
    const int probe = open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system makes no file without a name";
    close(probe);
    const Scene scene(dir);

    DriverRun run(scene.Arguments(), other / "run.err");
    ASSERT_TRUE(run.WaitUntilOpen(scene.big));
    kill(run.pid(), SIGKILL);
    const int status = run.Wait();

    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"D.grb", "big.grb.bz2", "p1.grb", "p3.grb"}));
    EXPECT_EQ(ReadFile(scene.destination), Scene::kEarlierResult);
}

// A write beyond the file-size limit fails like a write to a full disk: the
// expansion that outgrows it is reported and leaves nothing, the append that
// outgrows it ends the run with the full-disk report and the old destination
// as it was, and the program is never killed by SIGXFSZ.
TEST(DriverProcesses, AFileSizeLimitIsReportedLikeAFullDisk) {
    ScopedTempDir dir, other;
    const Scene scene(dir);
    constexpr rlim_t kLimit = 2 << 20; // above p1, below the expansion and p1 + p3

    DriverRun run(scene.Arguments(), other / "run.err", kLimit);
    const int status = run.Wait();

    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string errors = ReadFile(other / "run.err");
    EXPECT_NE(errors.find("message: Could not expand compressed GRIB file " + scene.big + "."),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Disk full while accessing " + scene.destination + "."),
              std::string::npos)
        << errors;
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"D.grb", "big.grb.bz2", "p1.grb", "p3.grb"}));
    EXPECT_EQ(ReadFile(scene.destination), Scene::kEarlierResult);
}

} // namespace
