// SPDX-License-Identifier: MIT
// The expansion's worker threads are started once for a run, however many
// compressed sources it expands, and a source that fails or is stopped
// midway leaves them ready for the next one.
#include "engine/combine.h"
#include "engine/compressed_expander.h"
#include "engine/worker_thread.h"
#include "platform/core/exceptions.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_files.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <vector>

namespace {

// Ten blocks of 100k: enough that several are in flight on the workers.
const std::string& Plain() {
    static const std::string plain = PatternBytes(950000, 3);
    return plain;
}
const std::string& Compressed() {
    static const std::string compressed = Bz2Compress(Plain(), 1);
    return compressed;
}

// A bit flipped in the middle block: the workers find it while later blocks
// are in flight.
std::string Damaged() {
    std::string bytes = Compressed();
    bytes[bytes.size() / 2] ^= 0x55;
    return bytes;
}

// Asks to stop at its `stopAt`th question from the last Arm, from 0; never
// when `stopAt` is negative.
class StopAt : public RunObserver {
public:
    explicit StopAt(int stopAt) : m_stopAt(stopAt) {}
    void Arm(int stopAt) {
        m_stopAt = stopAt;
        m_asked = 0;
    }
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return m_stopAt >= 0 && m_asked++ == m_stopAt; }

private:
    int m_stopAt;
    int m_asked = 0;
};

struct Source {
    const char* name;
    std::string bytes;
    int expected; // what Expand returns; -1: it is stopped
};

// Every source expanded in turn by one expander on two workers: each gives
// what it must, and the two workers are the only threads started.
TEST(KeptWorkers, AreStartedOnceForManySourcesAndSurviveFailuresAndStops) {
    const std::vector<Source> sources = {
        {"first.grb.bz2", Compressed(), 1},    {"damaged.grb.bz2", Damaged(), 0},
        {"second.grb.bz2", Compressed(), 1},   {"cut.grb.bz2", Compressed().substr(0, 300000), 0},
        {"stopped.grb.bz2", Compressed(), -1}, {"last.grb.bz2", Compressed(), 1},
    };
    ScopedTempDir dir;
    for (const Source& source : sources)
        WriteFile(dir / source.name, source.bytes);

    StopAt observer(-1);
    CCompressedExpander expander;
    expander.SetWorkerCount(2);
    expander.SetObserver(&observer);
    const std::uint64_t before = WorkerThread::Started();
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string from = dir / source.name, to = dir / (std::string(source.name) + ".out");
        if (source.expected < 0) {
            observer.Arm(3); // while blocks are in flight
            EXPECT_THROW(expander.Expand(from.c_str(), to.c_str()), CRunStopped);
            observer.Arm(-1);
            continue;
        }
        ASSERT_EQ(expander.Expand(from.c_str(), to.c_str()), source.expected);
        if (source.expected == 1) {
            EXPECT_TRUE(ReadFile(to) == Plain()) << "the expansion differs";
        }
    }
    EXPECT_EQ(WorkerThread::Started() - before, 2u);
}

CStringArray Sources(const std::vector<std::string>& paths) {
    CStringArray list;
    for (const auto& path : paths)
        list.Add(path.c_str());
    return list;
}

unsigned CoresWeMayUse() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                       : 1u;
}

// A join of several compressed sources starts no more threads than one
// source on every core needs.
TEST(KeptWorkers, ServeEveryCompressedSourceOfAJoin) {
    ScopedTempDir dir;
    std::vector<std::string> paths;
    std::string joined;
    for (unsigned i = 0; i < 5; ++i) {
        const std::string message = GribMessage(300000, i + 1);
        paths.push_back(dir / ("part" + std::to_string(i) + ".grb.bz2"));
        WriteFile(paths.back(), Bz2Compress(message, 1));
        joined += message;
    }
    MessageRecorder recorder;
    const std::string out = dir / "out.grb";
    const std::uint64_t before = WorkerThread::Started();
    Combine(Sources(paths), out.c_str());
    EXPECT_LE(WorkerThread::Started() - before, CoresWeMayUse());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_TRUE(ReadFile(out) == joined) << "the destination differs";
}

} // namespace
