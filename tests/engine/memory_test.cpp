// SPDX-License-Identifier: MIT
// A combine run when memory runs out: every allocation of a run is made to
// fail in turn, alone or with every one after it. Whatever runs out, the run
// loses nothing. Where the expander cuts a compressed source into blocks and
// decodes them itself, running out hands the source to the expansion with
// libbzip2 alone, which decides as it would have without the attempt before:
// the run goes on as if nothing had failed, or, when memory stays short,
// reports it as the application always did: "Out of memory." for operator new,
// a failed expansion for libbzip2's own allocations, never a crash.
//
// The combine runs are held to one core, so the expander decodes on the run's
// thread alone and each allocation comes in the same order every time. The
// expansion on worker threads has its own tables at the end.
#include "engine/bz2_expander.h"
#include "engine/combine.h"
#include "platform/core/exception_report.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_files.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds the program to the first core it may use, as `taskset` would, before
// any test is listed; the expander then has one core and no workers.
const bool g_heldToOneCore = [] {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return false;
    int first = 0;
    while (!CPU_ISSET(first, &cores))
        ++first;
    CPU_ZERO(&cores);
    CPU_SET(first, &cores);
    return sched_setaffinity(0, sizeof cores, &cores) == 0;
}();

// The run: a plain source, a three-stream compressed one whose target holds
// an earlier expansion, and a second plain source, into a destination that
// holds an earlier result. The middle stream's block is marked randomised:
// libbzip2 decodes it, not the expander's own decoder.
const std::string kFirst = GribMessage(40000, 1);
const std::string kSecondA = GribMessage(12000, 2), kSecondB = GribMessage(5000, 3);
const RandomisedStream kRandomised = Bz2Randomised(GribMessage(3000, 5));
const std::string kThird = GribMessage(33000, 4);
const std::string kCompressed =
    Bz2Compress(kSecondA) + kRandomised.compressed + Bz2Compress(kSecondB);
const std::string kSecond = kSecondA + kRandomised.expanded + kSecondB;
const std::string kEarlierCopy = "expansion from an earlier run";
const std::string kEarlierResult = "result of an earlier run";

struct Scene {
    explicit Scene(const ScopedTempDir& dir)
        : destination(dir / "out.grb"), compressed(dir / "Two.grb.bz2"), copy(dir / "Two.grb") {
        WriteFile(dir / "one.grb", kFirst);
        WriteFile(compressed, kCompressed);
        WriteFile(copy, kEarlierCopy);
        WriteFile(dir / "three.grb", kThird);
        WriteFile(dir / "notes.txt", "not part of the run");
        WriteFile(destination, kEarlierResult);
        sources.Add((dir / "one.grb").c_str());
        sources.Add(compressed.c_str());
        sources.Add((dir / "three.grb").c_str());
    }
    std::string destination, compressed, copy;
    CStringArray sources;
};

// What every run must leave, whatever failed: the sources and the unrelated
// file as they were, the expanded copy untouched or complete, no temporary
// file and no open descriptor more than before.
void ExpectNothingLost(const ScopedTempDir& dir, const FolderSnapshot& before,
                       const FolderSnapshot& after, int descriptors) {
    for (const char* name : {"one.grb", "Two.grb.bz2", "three.grb", "notes.txt"})
        EXPECT_EQ(after.at(name), before.at(name)) << name;
    EXPECT_TRUE(after.at("Two.grb") == "file " + kEarlierCopy ||
                after.at("Two.grb") == "file " + kSecond)
        << "the expanded copy is neither untouched nor complete";
    std::set<std::string> names;
    for (const auto& [name, content] : after)
        names.insert(name);
    names.erase("out.grb");
    EXPECT_EQ(names, (std::set<std::string>{"one.grb", "Two.grb.bz2", "Two.grb", "three.grb",
                                            "notes.txt"}))
        << "a temporary file was left behind in " << dir.path();
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

long CountedAllocations() {
    ScopedTempDir dir;
    Scene scene(dir);
    MessageRecorder recorder;
    allocation_faults::Arm();
    Combine(scene.sources, scene.destination.c_str());
    return allocation_faults::Disarm();
}

using allocation_faults::Shortage;

struct AllocationRow {
    long index;
    Shortage shortage;
};

std::string RowName(long index, Shortage shortage) {
    return std::to_string(index) + (shortage == Shortage::one ? "" : "_andAfter");
}

void PrintTo(const AllocationRow& row, std::ostream* out) {
    *out << RowName(row.index, row.shortage);
}

std::vector<AllocationRow> AllocationRows(long count) {
    std::vector<AllocationRow> rows;
    for (long i = 0; i < count; ++i)
        for (const Shortage shortage : {Shortage::one, Shortage::fromThenOn})
            rows.push_back({i, shortage});
    return rows;
}

// What the run leaves when nothing failed that it could not do without.
void ExpectTheWholeRun(const MessageRecorder& recorder, const FolderSnapshot& after) {
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{});
    EXPECT_EQ(after.at("Two.grb"), "file " + kSecond);
    EXPECT_EQ(after.at("out.grb"), "file " + kFirst + kSecond + kThird);
}

class OutOfMemory : public testing::TestWithParam<AllocationRow> {};

TEST_P(OutOfMemory, IsReportedOrDoneWithoutAndLosesNothing) {
    const AllocationRow& row = GetParam();
    ScopedTempDir dir;
    const Scene scene(dir);
    const FolderSnapshot before = TakeSnapshot(dir.path());
    const int descriptors = OpenDescriptorCount();
    MessageRecorder recorder;

    std::exception_ptr failure;
    allocation_faults::Arm(row.index, row.shortage);
    try {
        Combine(scene.sources, scene.destination.c_str());
    } catch (...) {
        failure = std::current_exception();
    }
    const long made = allocation_faults::Disarm();
    ASSERT_GT(made, row.index) << "the run made fewer allocations than when counted";
    const FolderSnapshot after = TakeSnapshot(dir.path());
    ExpectNothingLost(dir, before, after, descriptors);
    if (!failure) {
        // Only an attempt that a decode with libbzip2 alone stands behind
        // could do without the memory, and only if it was not short again.
        EXPECT_EQ(row.shortage, Shortage::one) << "memory stayed short and the run went on";
        ExpectTheWholeRun(recorder, after);
        return;
    }
    ReportException(failure);

    ASSERT_EQ(recorder.boxes().size(), 1u) << testing::PrintToString(recorder.texts());
    EXPECT_EQ(recorder.boxes()[0].text, "Out of memory.");
    EXPECT_EQ(recorder.boxes()[0].type, static_cast<unsigned>(MB_ICONEXCLAMATION | MB_SYSTEMMODAL));

    // The run ended where memory ran out: the destination is the earlier
    // result (nothing deleted yet), gone, or the sources appended so far. The
    // copy loop allocates nothing, so no source is ever cut.
    const std::set<std::string> allowed = {"file " + kEarlierResult, "file ", "file " + kFirst,
                                           "file " + kFirst + kSecond,
                                           "file " + kFirst + kSecond + kThird};
    const auto destination = after.find("out.grb");
    if (destination != after.end()) {
        EXPECT_TRUE(allowed.count(destination->second))
            << "the destination holds " << destination->second.size() - 5 << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, OutOfMemory,
                         testing::ValuesIn(AllocationRows(CountedAllocations())),
                         [](const auto& info) {
                             return "allocation" + RowName(info.param.index, info.param.shortage);
                         });

// libbzip2 allocates with malloc, outside operator new, and so does the C
// library for the stream the one-thread expansion reads through. In the run,
// libbzip2 decodes the randomised block: a failure there hands the source to
// the expansion with libbzip2 alone, which expands it unless its own
// allocations fail too; then the source is reported and the run goes on
// without it.
struct MallocRow {
    const char* library;
    long index;
    Shortage shortage;
};

std::string RowName(const MallocRow& row) {
    std::string name = row.library;
    return name.substr(0, name.find('.')) + "_malloc" + RowName(row.index, row.shortage);
}

void PrintTo(const MallocRow& row, std::ostream* out) {
    *out << RowName(row);
}

long CountedLibraryMallocs(const char* library) {
    ScopedTempDir dir;
    Scene scene(dir);
    MessageRecorder recorder;
    allocation_faults::ArmLibraryMalloc(library);
    Combine(scene.sources, scene.destination.c_str());
    return allocation_faults::DisarmLibraryMalloc();
}

std::vector<MallocRow> MallocRows() {
    std::vector<MallocRow> rows;
    if (!allocation_faults::LibraryMallocSupported())
        return rows;
    for (long i = 0, count = CountedLibraryMallocs("libbz2"); i < count; ++i)
        for (const Shortage shortage : {Shortage::one, Shortage::fromThenOn})
            rows.push_back({"libbz2", i, shortage});
    return rows;
}

class LibraryOutOfMemory : public testing::TestWithParam<MallocRow> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LibraryOutOfMemory);

TEST_P(LibraryOutOfMemory, IsAFailedExpansionOnlyWhenLibbzip2AloneFailsToo) {
    const MallocRow& row = GetParam();
    ScopedTempDir dir;
    const Scene scene(dir);
    const FolderSnapshot before = TakeSnapshot(dir.path());
    const int descriptors = OpenDescriptorCount();
    MessageRecorder recorder;

    allocation_faults::ArmLibraryMalloc(row.library, row.index, row.shortage);
    Combine(scene.sources, scene.destination.c_str());
    ASSERT_GT(allocation_faults::DisarmLibraryMalloc(), row.index);

    const FolderSnapshot after = TakeSnapshot(dir.path());
    ExpectNothingLost(dir, before, after, descriptors);
    if (row.shortage == Shortage::one) {
        ExpectTheWholeRun(recorder, after);
        return;
    }
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"Could not expand compressed GRIB file " +
                                                         scene.compressed + "."});
    EXPECT_EQ(after.at("Two.grb"), "file " + kEarlierCopy);
    EXPECT_EQ(after.at("out.grb"), "file " + kFirst + kThird);
}

INSTANTIATE_TEST_SUITE_P(EveryLibraryAllocation, LibraryOutOfMemory,
                         testing::ValuesIn(MallocRows()),
                         [](const auto& info) { return RowName(info.param); });

// The expansion with libbzip2 alone, the referee, when one of its mallocs
// fails: a failed expansion, not a crash, and the target untouched; where the
// C library can do without the memory (a stream's buffer), the expansion is as
// if nothing had failed.
struct RefereeRow {
    const char* library;
    long index;
    bool mustFail; // every allocation of this library is needed
};

void PrintTo(const RefereeRow& row, std::ostream* out) {
    *out << row.library << " malloc " << row.index;
}

int ExpandWithLibbzip2Armed(const ScopedTempDir& dir, const char* library, long failAt,
                            long& made) {
    CString source((dir / "Two.grb.bz2").c_str()), target((dir / "Two.grb").c_str());
    allocation_faults::ArmLibraryMalloc(library, failAt);
    const int result = ExpandWithLibbzip2(std::move(source), std::move(target));
    made = allocation_faults::DisarmLibraryMalloc();
    return result;
}

long CountedRefereeMallocs(const char* library) {
    ScopedTempDir dir;
    const Scene scene(dir);
    long made = 0;
    EXPECT_EQ(ExpandWithLibbzip2Armed(dir, library, -1, made), 1);
    return made;
}

std::vector<RefereeRow> RefereeRows() {
    std::vector<RefereeRow> rows;
    if (!allocation_faults::LibraryMallocSupported())
        return rows;
    for (const auto& [library, mustFail] : {std::pair{"libbz2", true}, {"libc.so", false}})
        for (long i = 0, count = CountedRefereeMallocs(library); i < count; ++i)
            rows.push_back({library, i, mustFail});
    return rows;
}

class RefereeOutOfMemory : public testing::TestWithParam<RefereeRow> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RefereeOutOfMemory);

TEST_P(RefereeOutOfMemory, FailsTheExpansionOrDoesWithout) {
    const RefereeRow& row = GetParam();
    ScopedTempDir dir;
    const Scene scene(dir);
    const int descriptors = OpenDescriptorCount();
    long made = 0;
    const int result = ExpandWithLibbzip2Armed(dir, row.library, row.index, made);
    ASSERT_GT(made, row.index);
    if (row.mustFail) {
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(ReadFile(scene.copy), result == 1 ? kSecond : kEarlierCopy);
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 6u) << "a temporary file was left behind";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(EveryLibraryAllocation, RefereeOutOfMemory,
                         testing::ValuesIn(RefereeRows()), [](const auto& info) {
                             std::string name = info.param.library;
                             name = name.substr(0, name.find('.'));
                             return name + "_malloc" + std::to_string(info.param.index);
                         });

TEST(OneCore, TheCombineRunsAboveDecodeOnTheirOwnThread) {
    EXPECT_TRUE(g_heldToOneCore);
}

TEST(LibraryOutOfMemoryCoverage, EveryStreamAllocatesAndIsCovered) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer owns malloc; its allocations cannot be failed here";
    // In the run, the randomised block's decoder and its block buffer.
    EXPECT_GE(CountedLibraryMallocs("libbz2"), 2);
    // With libbzip2 alone, per stream: the reading handle, the decoder and
    // its block buffer; and the stream the source is read through.
    EXPECT_GE(CountedRefereeMallocs("libbz2"), 9);
    EXPECT_GE(CountedRefereeMallocs("libc.so"), 1);
}

// ---- On worker threads ------------------------------------------------------

// The expansion on two workers of four blocks, when an allocation fails on
// any thread: the run's thread or a worker's, operator new or libbzip2's own
// malloc. A failure there hands the source to the expansion on the run's
// thread alone, which decides as it would have without the workers: when only
// that allocation failed it expands the source; when memory stays short from
// then on it runs out too, and reports it as it always does: std::bad_alloc
// for operator new ("Out of memory." to the user), a failed expansion for
// libbzip2. Either way no temporary file remains and no descriptor leaks.
// Which thread makes the failing allocation, and for operator new how many
// allocations the hand-over makes, depends on timing; each row checks what
// its own run did.
// The three blocks, then a randomised one that libbzip2 decodes on a worker.
const std::string kBlocks = PatternBytes(250000, 7) + kRandomised.expanded;

struct WorkerScene {
    explicit WorkerScene(const ScopedTempDir& dir)
        : source(dir / "blocks.grb.bz2"), target(dir / "blocks.grb") {
        WriteFile(source, Bz2Compress(PatternBytes(250000, 7), 1) + kRandomised.compressed);
        WriteFile(target, kEarlierCopy);
    }
    // 1 when expanded, 0 when failed, -1 when std::bad_alloc was raised.
    // The paths are made before `arm` is called, so that every allocation
    // counted is the expander's own.
    template <typename Arm> int Expand(Arm arm) const {
        CBz2Expander expander;
        expander.SetWorkerCount(2);
        CString from(source.c_str()), to(target.c_str());
        arm();
        try {
            return expander.Expand(std::move(from), std::move(to));
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    std::string source, target;
};

enum class Allocator { operatorNew, libbz2Malloc };

struct WorkerRow {
    Allocator allocator;
    allocation_faults::Shortage shortage;
    long index;
};

std::string RowName(const WorkerRow& row) {
    return std::string(row.allocator == Allocator::operatorNew ? "new" : "libbz2_malloc") +
           std::to_string(row.index) +
           (row.shortage == allocation_faults::Shortage::one ? "" : "_andAfter");
}

void PrintTo(const WorkerRow& row, std::ostream* out) {
    *out << RowName(row);
}

long CountedOnWorkers(Allocator allocator) {
    ScopedTempDir dir;
    const WorkerScene scene(dir);
    if (allocator == Allocator::operatorNew) {
        EXPECT_EQ(scene.Expand([] { allocation_faults::Arm(); }), 1);
        return allocation_faults::Disarm();
    }
    EXPECT_EQ(scene.Expand([] { allocation_faults::ArmLibraryMalloc("libbz2"); }), 1);
    return allocation_faults::DisarmLibraryMalloc();
}

std::vector<WorkerRow> WorkerRows() {
    std::vector<WorkerRow> rows;
    std::vector<Allocator> allocators{Allocator::operatorNew};
    if (allocation_faults::LibraryMallocSupported())
        allocators.push_back(Allocator::libbz2Malloc);
    for (const Allocator allocator : allocators) {
        for (long i = 0, count = CountedOnWorkers(allocator); i < count; ++i) {
            for (const auto shortage :
                 {allocation_faults::Shortage::one, allocation_faults::Shortage::fromThenOn})
                rows.push_back({allocator, shortage, i});
        }
    }
    return rows;
}

class OutOfMemoryOnWorkers : public testing::TestWithParam<WorkerRow> {};

TEST_P(OutOfMemoryOnWorkers, EndsAsTheExpansionOnOneThreadDecides) {
    const WorkerRow& row = GetParam();
    ScopedTempDir dir;
    const WorkerScene scene(dir);
    const int descriptors = OpenDescriptorCount();

    int result = 1;
    long made = 0;
    if (row.allocator == Allocator::operatorNew) {
        result = scene.Expand([&] { allocation_faults::Arm(row.index, row.shortage); });
        made = allocation_faults::Disarm();
    } else {
        result = scene.Expand(
            [&] { allocation_faults::ArmLibraryMalloc("libbz2", row.index, row.shortage); });
        made = allocation_faults::DisarmLibraryMalloc();
    }
    // libbzip2 allocates the same for every block, on whichever worker.
    if (row.allocator == Allocator::libbz2Malloc) {
        ASSERT_GT(made, row.index) << "the expansion made fewer allocations than when counted";
    }
    const bool shortFromThenOn =
        made > row.index && row.shortage == allocation_faults::Shortage::fromThenOn;
    if (shortFromThenOn) {
        EXPECT_EQ(result, row.allocator == Allocator::operatorNew ? -1 : 0);
        EXPECT_EQ(ReadFile(scene.target), kEarlierCopy);
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(ReadFile(scene.target) == kBlocks) << "the target is not the expansion";
    }
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 2u) << "a temporary file was left behind";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, OutOfMemoryOnWorkers, testing::ValuesIn(WorkerRows()),
                         [](const auto& info) { return RowName(info.param); });

TEST(OutOfMemoryOnWorkersCoverage, EveryBlockAllocatesOnAWorker) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer owns malloc; its allocations cannot be failed here";
    // The randomised block, decoded by libbzip2 on a worker: its decoder and
    // block buffer.
    EXPECT_GE(CountedOnWorkers(Allocator::libbz2Malloc), 2);
}

// Many tiny streams on workers: the memory allocated grows with the data, not
// with a buffer of megabytes for every block, which made two cores many times
// slower than one.
TEST(TinyBlocksOnWorkers, AllocateInProportionToTheDataNotPerBlock) {
    std::string compressed, expanded;
    for (unsigned i = 0; i < 2000; ++i) {
        const std::string piece = PatternBytes(10 + i % 20, i);
        compressed += Bz2Compress(piece, 1);
        expanded += piece;
    }
    ScopedTempDir dir;
    WriteFile(dir / "tiny.grb.bz2", compressed);
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        CBz2Expander expander;
        expander.SetWorkerCount(workers);
        allocation_faults::Arm();
        const int result =
            expander.Expand((dir / "tiny.grb.bz2").c_str(), (dir / "tiny.grb").c_str());
        allocation_faults::Disarm();
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(ReadFile(dir / "tiny.grb") == expanded);
        // A few chunk buffers of 1 MiB per worker, the read buffer, and the
        // blocks, each held a few times over on its way.
        const long long bound = (4LL * workers + 4) * (1 << 20) +
                                8 * static_cast<long long>(compressed.size() + expanded.size());
        EXPECT_LE(allocation_faults::AllocatedBytes(), bound);
    }
}

// ---- Under an address-space limit ---------------------------------------------

// The expansion of `source` on `workers` threads in a fresh process whose
// address space may grow by `budget` MiB: 1 when expanded, 0 when failed, -1
// when std::bad_alloc was raised, -2 when the process ended otherwise.
int ExpandUnderLimit(const std::string& source, const std::string& target, unsigned workers,
                     std::size_t budget) {
    const std::string command = std::string("'") + LIMITED_EXPANSION + "' " +
                                std::to_string(budget << 20) + " " + std::to_string(workers) +
                                " '" + source + "' '" + target + "'";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -2;
    const int results[] = {1, 0, -1};
    return WEXITSTATUS(status) < 3 ? results[WEXITSTATUS(status)] : -2;
}

// Two workers need more memory than one thread; when they cannot get it the
// thread decides alone, with all that the workers held given back: whatever
// the limit, two workers end as one thread does. The limits span one too
// small for any decoder to the one where workers get all they need.
TEST(AddressSpaceLimit, TwoWorkersEndAsOneThreadDoes) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer maps more address space than any limit here leaves";
    ScopedTempDir dir;
    const std::string plain = PatternBytes(1100000, 9); // two blocks of 900k
    const std::string source = dir / "two.grb.bz2", target = dir / "two.grb";
    WriteFile(source, Bz2Compress(plain, 9));
    std::set<int> oneThread;
    for (std::size_t mib = 1; mib <= 40; mib += 3) {
        SCOPED_TRACE(testing::Message() << "address space for " << mib << " MiB more");
        std::remove(target.c_str());
        const int one = ExpandUnderLimit(source, target, 1, mib);
        const bool oneExpanded = one == 1 && ReadFile(target) == plain;
        std::remove(target.c_str());
        const int two = ExpandUnderLimit(source, target, 2, mib);
        EXPECT_EQ(two, one);
        if (two == 1) {
            EXPECT_TRUE(ReadFile(target) == plain) << "the target is not the expansion";
        }
        EXPECT_EQ(one == 1, oneExpanded);
        oneThread.insert(one);
    }
    EXPECT_TRUE(oneThread.count(0) && oneThread.count(1))
        << "no limit made one thread fail, or none let it expand";
}

} // namespace
