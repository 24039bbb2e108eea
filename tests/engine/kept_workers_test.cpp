// SPDX-License-Identifier: MIT
// The expansion's worker threads are started once for a run, however many
// compressed sources it expands, and a source that fails or is stopped
// midway leaves them ready for the next one.
#include "engine/expansion/compressed_expander.h"
#include "engine/expansion/worker_thread.h"
#include "engine/run/combine.h"
#include "platform/core/exceptions.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <vector>

namespace {

const std::string& Plain() {
    static const std::string plain = PatternBytes(950000, 3);
    return plain;
}

// A form's source of many pieces, so that several are in flight on the
// workers at once.
struct Form {
    const char* suffix;
    std::string (*compress)();
};

std::string TenBzip2Blocks() {
    return Bz2Compress(Plain(), 1);
}
std::string TenXzBlocks() {
    return XzCompress(Plain(), 100000);
}
std::string TenZstdFrames() {
    std::string frames;
    for (std::size_t at = 0; at < Plain().size(); at += 100000)
        frames += ZstdCompress(Plain().substr(at, 100000));
    return frames;
}

// A byte flipped in the middle piece: the workers find it while later
// pieces are in flight.
std::string Damaged(std::string bytes) {
    bytes[bytes.size() / 2] ^= 0x55;
    return bytes;
}

// Asks to stop at its `stopAt`th question from the last Arm, from 0; never
// when `stopAt` is negative.
class StopAt : public MessageBoxObserver {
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

class KeptWorkersOfForm : public testing::TestWithParam<Form> {};

// Every source expanded in turn by one expander on two workers: each gives
// what it must, and the two workers are the only threads started.
TEST_P(KeptWorkersOfForm, AreStartedOnceForManySourcesAndSurviveFailuresAndStops) {
    const std::string packed = GetParam().compress();
    const std::vector<Source> sources = {
        {"first", packed, 1},    {"damaged", Damaged(packed), 0},
        {"second", packed, 1},   {"cut", packed.substr(0, packed.size() / 3), 0},
        {"stopped", packed, -1}, {"last", packed, 1},
    };
    ScopedTempDir dir;
    StopAt observer(-1);
    CCompressedExpander expander;
    expander.SetWorkerCount(2);
    expander.SetObserver(&observer);
    const std::uint64_t before = WorkerThread::Started();
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string from = dir / (std::string(source.name) + ".grb" + GetParam().suffix);
        const std::string to = dir / (std::string(source.name) + ".grb");
        WriteFile(from, source.bytes);
        if (source.expected < 0) {
            observer.Arm(3); // while pieces are in flight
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

INSTANTIATE_TEST_SUITE_P(Forms, KeptWorkersOfForm,
                         testing::Values(Form{".bz2", TenBzip2Blocks}, Form{".xz", TenXzBlocks},
                                         Form{".zst", TenZstdFrames}),
                         [](const auto& info) { return std::string(info.param.suffix + 1); });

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
    CombineShown(Sources(paths), out.c_str());
    EXPECT_LE(WorkerThread::Started() - before, CoresWeMayUse());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_TRUE(ReadFile(out) == joined) << "the destination differs";
}

} // namespace
