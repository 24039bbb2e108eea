// SPDX-License-Identifier: MIT
// A combine run when memory runs out: every allocation of a run is made to
// fail in turn, alone or with every one after it, for a compressed source of
// every form. Whatever runs out, the run loses nothing: it reports "Out of
// memory." when operator new fails, and a failed expansion when a
// decompression library's own malloc does, and goes on without the source;
// never a crash, never a temporary file or a descriptor left behind.
//
// Where the bzip2 expander cuts a source into blocks and decodes them itself,
// running out hands the source to the expansion with libbzip2 alone, which
// decides as it would have without the attempt before: the run goes on as if
// nothing had failed, or, when memory stays short, reports it. The other
// forms' libraries decode on their own, so one failure of theirs may already
// fail the source.
//
// The combine runs are held to one core, so the expander decodes on the run's
// thread alone and each allocation comes in the same order every time. The
// expansion on worker threads has its own tables at the end.
#include "engine/expansion/bzip2/bz2_expander.h"
#include "engine/expansion/compressed_expander.h"
#include "engine/grib/message_fingerprints.h"
#include "engine/run/combine.h"
#include "platform/core/exception_report.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The cores the program was given, and the one it holds itself to.
cpu_set_t g_everyCore;
cpu_set_t g_oneCore;

// Holds the program to the first core it may use, as `taskset` would, before
// any test is listed; the expander then has one core and no workers.
const bool g_heldToOneCore = [] {
    CPU_ZERO(&g_everyCore);
    if (sched_getaffinity(0, sizeof g_everyCore, &g_everyCore) != 0)
        return false;
    int first = 0;
    while (!CPU_ISSET(first, &g_everyCore))
        ++first;
    CPU_ZERO(&g_oneCore);
    CPU_SET(first, &g_oneCore);
    return sched_setaffinity(0, sizeof g_oneCore, &g_oneCore) == 0;
}();

using allocation_faults::Shortage;

// ---- The compressed forms ---------------------------------------------------

// The combine run's compressed source holds three GRIB messages, the middle
// one bzip2 0.9.0's randomised block in the bzip2 source: libbzip2 decodes
// it, not the expander's own decoder.
const std::string kSecondA = GribMessage(12000, 2), kSecondB = GribMessage(5000, 3);
const RandomisedStream kRandomised = Bz2Randomised(GribMessage(3000, 5));
const std::string kSecond = kSecondA + kRandomised.expanded + kSecondB;
// The source expanded on workers: three blocks, frames or members, then the
// randomised one (for bzip2, decoded by libbzip2 on a worker).
const std::string kBlocks = PatternBytes(250000, 7) + kRandomised.expanded;

// A compressed source and what it expands to.
struct Compressed {
    std::string bytes;
    std::string expanded;
};

// `plain` cut into pieces of `size` bytes, each compressed by `compress`.
template <typename Compress>
std::string InPieces(const std::string& plain, std::size_t size, Compress compress) {
    std::string pieces;
    for (std::size_t at = 0; at < plain.size(); at += size)
        pieces += compress(plain.substr(at, size));
    return pieces;
}

struct Form {
    const char* name;
    const char* suffix;
    const char* library; // part of the file name of the library that decodes it
    // Whether one failure alone never fails the source in the run on one
    // core: true where the expansion with the library alone on one thread
    // stands behind it.
    bool oneFailureRecovered;
    // Whether the source is decoded on workers when there are several, so
    // that the expansion on one thread stands behind the workers.
    bool decodesOnWorkers;
    // Whether the library allocates alike on the workers in every run; an
    // xz or zstd worker keeps its decoder from job to job, so what the
    // library allocates depends on which worker takes which job.
    bool workersAllocateAlike;
    Compressed run;     // the middle source of the combine run
    Compressed workers; // the source expanded on two workers
};

// The fixtures are made when the tests are listed, before anything is armed.
const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = [] {
        const auto gzip = [](const std::string& plain) { return GzipCompress(plain); };
        const auto zstd = [](const std::string& plain) { return ZstdCompress(plain); };
        return std::vector<Form>{
            {"bzip2",
             ".bz2",
             "libbz2",
             true,
             true,
             true,
             {Bz2Compress(kSecondA) + kRandomised.compressed + Bz2Compress(kSecondB), kSecond},
             {Bz2Compress(PatternBytes(250000, 7), 1) + kRandomised.compressed, kBlocks}},
            // Members one after another.
            {"gzip",
             ".gz",
             "libz.so",
             false,
             false,
             true,
             {GzipCompress(kSecondA) + GzipCompress(kRandomised.expanded) + GzipCompress(kSecondB),
              kSecond},
             {InPieces(kBlocks, 90000, gzip), kBlocks}},
            // Two streams of several blocks whose headers record their
            // sizes, which the workers decode with liblzma's block decoder.
            {"xz",
             ".xz",
             "liblzma",
             false,
             true,
             false,
             {XzCompress(kSecondA, 4096) + XzCompress(kRandomised.expanded + kSecondB, 4096),
              kSecond},
             {XzCompress(kBlocks, 65536), kBlocks}},
            // Frames one after another, which the workers decode.
            {"zstd",
             ".zst",
             "libzstd",
             false,
             true,
             false,
             {ZstdCompress(kSecondA) + ZstdCompress(kRandomised.expanded) + ZstdCompress(kSecondB),
              kSecond},
             {InPieces(kBlocks, 65536, zstd), kBlocks}},
        };
    }();
    return forms;
}

const Form& FormNamed(const std::string& name) {
    const auto& forms = Forms();
    const auto found = std::find_if(forms.begin(), forms.end(),
                                    [&](const Form& form) { return form.name == name; });
    if (found == forms.end())
        throw std::invalid_argument("no form named " + name);
    return *found;
}

const Form& Bzip2() {
    return FormNamed("bzip2");
}

// ---- The combine run on one core --------------------------------------------

// The run: a plain source, a compressed one whose target holds an earlier
// expansion, and a second plain source, into a destination that holds an
// earlier result.
const std::string kFirst = GribMessage(40000, 1);
const std::string kThird = GribMessage(33000, 4);
const std::string kEarlierCopy = "expansion from an earlier run";
const std::string kEarlierResult = "result of an earlier run";

struct Scene {
    Scene(const ScopedTempDir& dir, const Form& form)
        : compressedName(std::string("Two.grb") + form.suffix), destination(dir / "out.grb"),
          compressed(dir / compressedName), copy(dir / "Two.grb") {
        WriteFile(dir / "one.grb", kFirst);
        WriteFile(compressed, form.run.bytes);
        WriteFile(copy, kEarlierCopy);
        WriteFile(dir / "three.grb", kThird);
        WriteFile(dir / "notes.txt", "not part of the run");
        WriteFile(destination, kEarlierResult);
        sources.Add((dir / "one.grb").c_str());
        sources.Add(compressed.c_str());
        sources.Add((dir / "three.grb").c_str());
    }
    std::string compressedName, destination, compressed, copy;
    CStringArray sources;
};

// What every run must leave, whatever failed: the sources and the unrelated
// file as they were, the expanded copy untouched or complete, no temporary
// file and no open descriptor more than before.
void ExpectNothingLost(const ScopedTempDir& dir, const Scene& scene, const Form& form,
                       const FolderSnapshot& before, const FolderSnapshot& after, int descriptors) {
    for (const std::string& name : {std::string("one.grb"), scene.compressedName,
                                    std::string("three.grb"), std::string("notes.txt")})
        EXPECT_EQ(after.at(name), before.at(name)) << name;
    EXPECT_TRUE(after.at("Two.grb") == "file " + kEarlierCopy ||
                after.at("Two.grb") == "file " + form.run.expanded)
        << "the expanded copy is neither untouched nor complete";
    std::set<std::string> names;
    for (const auto& [name, content] : after)
        names.insert(name);
    names.erase("out.grb");
    EXPECT_EQ(names, (std::set<std::string>{"one.grb", scene.compressedName, "Two.grb", "three.grb",
                                            "notes.txt"}))
        << "a temporary file was left behind in " << dir.path();
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

// What the run leaves when nothing failed that it could not do without.
void ExpectTheWholeRun(const MessageRecorder& recorder, const FolderSnapshot& after,
                       const Form& form) {
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{});
    EXPECT_EQ(after.at("Two.grb"), "file " + form.run.expanded);
    EXPECT_EQ(after.at("out.grb"), "file " + kFirst + form.run.expanded + kThird);
}

// What the run leaves when the compressed source could not be expanded: it
// is reported and skipped, and the earlier copy stays.
void ExpectTheSourceSkipped(const MessageRecorder& recorder, const FolderSnapshot& after,
                            const Scene& scene) {
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"Could not expand compressed GRIB file " +
                                                         scene.compressed + "."});
    EXPECT_EQ(after.at("Two.grb"), "file " + kEarlierCopy);
    EXPECT_EQ(after.at("out.grb"), "file " + kFirst + kThird);
}

// Which allocations a row makes fail: those of operator new, or the mallocs
// of the library that decodes the row's form.
enum class Allocator { operatorNew, libraryMalloc };

// Arms the allocations `allocator` makes; disarming returns how many it made.
void ArmFor(const Form& form, Allocator allocator, long failAt = -1,
            Shortage shortage = Shortage::one) {
    if (allocator == Allocator::operatorNew)
        allocation_faults::Arm(failAt, shortage);
    else
        allocation_faults::ArmLibraryMalloc(form.library, failAt, shortage);
}

long DisarmFor(Allocator allocator) {
    return allocator == Allocator::operatorNew ? allocation_faults::Disarm()
                                               : allocation_faults::DisarmLibraryMalloc();
}

// The allocators a table covers: the libraries' mallocs only where they can
// be failed, as a sanitizer owns malloc.
std::vector<Allocator> Allocators() {
    if (!allocation_faults::LibraryMallocSupported())
        return {Allocator::operatorNew};
    return {Allocator::operatorNew, Allocator::libraryMalloc};
}

// One row of a table: the form, the allocator, and which of its allocations
// fail: the one at `index` alone, or every one from it on.
struct AllocationRow {
    std::size_t form;
    Allocator allocator;
    Shortage shortage;
    long index;
};

std::string RowName(const AllocationRow& row) {
    return std::string(Forms()[row.form].name) + "_" +
           (row.allocator == Allocator::operatorNew ? "new" : "malloc") +
           std::to_string(row.index) + (row.shortage == Shortage::one ? "" : "_andAfter");
}

void PrintTo(const AllocationRow& row, std::ostream* out) {
    *out << RowName(row);
}

// Every allocation of every form's run for every allocator, alone or with
// every one after it; `count` says how many allocations a form's run makes.
template <typename Count> std::vector<AllocationRow> RowsForEveryForm(Count count) {
    std::vector<AllocationRow> rows;
    for (std::size_t form = 0; form < Forms().size(); ++form)
        for (const Allocator allocator : Allocators())
            for (long i = 0, made = count(Forms()[form], allocator); i < made; ++i)
                for (const Shortage shortage : {Shortage::one, Shortage::fromThenOn})
                    rows.push_back({form, allocator, shortage, i});
    return rows;
}

long CountedAllocations(const Form& form, Allocator allocator) {
    ScopedTempDir dir;
    Scene scene(dir, form);
    MessageRecorder recorder;
    ArmFor(form, allocator);
    CombineShown(scene.sources, scene.destination.c_str());
    return DisarmFor(allocator);
}

// operator new failing in the run: the run ends with "Out of memory.", the
// old destination left as it was, unless an attempt that a decode with
// libbzip2 alone stands behind could do without the memory, and memory was
// not short again.
void ExpectOutOfMemoryReported(std::exception_ptr failure, const AllocationRow& row,
                               const MessageRecorder& recorder, const FolderSnapshot& after,
                               const Form& form) {
    if (!failure) {
        EXPECT_EQ(row.shortage, Shortage::one) << "memory stayed short and the run went on";
        ExpectTheWholeRun(recorder, after, form);
        return;
    }
    ReportException(failure);

    ASSERT_EQ(recorder.boxes().size(), 1u) << testing::PrintToString(recorder.texts());
    EXPECT_EQ(recorder.boxes()[0].text, "Out of memory.");
    EXPECT_EQ(recorder.boxes()[0].type, static_cast<unsigned>(MB_ICONEXCLAMATION | MB_SYSTEMMODAL));

    // The run ended where memory ran out: the old destination stays byte for
    // byte, as the new one takes its place only at the end of a whole run.
    ASSERT_TRUE(after.count("out.grb")) << "the old destination is gone";
    EXPECT_TRUE(after.at("out.grb") == "file " + kEarlierResult)
        << "the destination holds " << after.at("out.grb").size() - 5 << " bytes";
}

// A library's malloc failing in the run, outside operator new (and the C
// library's, for the stream bzip2's one-thread expansion reads through). In
// the bzip2 run, libbzip2 decodes the randomised block: a failure there hands
// the source to the expansion with libbzip2 alone, which expands it unless
// its own allocations fail too. The other libraries decode their sources
// alone on the run's one core: a failure of theirs may fail the source at
// once. Either way a source that could not be expanded is reported and the
// run goes on without it.
void ExpectAFailedExpansion(std::exception_ptr failure, const AllocationRow& row,
                            const MessageRecorder& recorder, const FolderSnapshot& after,
                            const Scene& scene, const Form& form) {
    EXPECT_FALSE(failure) << "a library's failure ended the run";
    const bool reported = !recorder.texts().empty();
    if (row.shortage == Shortage::one && (form.oneFailureRecovered || !reported)) {
        ExpectTheWholeRun(recorder, after, form);
        return;
    }
    ExpectTheSourceSkipped(recorder, after, scene);
}

class OutOfMemory : public testing::TestWithParam<AllocationRow> {};

TEST_P(OutOfMemory, IsReportedOrDoneWithoutAndLosesNothing) {
    const AllocationRow& row = GetParam();
    const Form& form = Forms()[row.form];
    ScopedTempDir dir;
    const Scene scene(dir, form);
    const FolderSnapshot before = TakeSnapshot(dir.path());
    const int descriptors = OpenDescriptorCount();
    MessageRecorder recorder;

    std::exception_ptr failure;
    ArmFor(form, row.allocator, row.index, row.shortage);
    try {
        CombineShown(scene.sources, scene.destination.c_str());
    } catch (...) {
        failure = std::current_exception();
    }
    const long made = DisarmFor(row.allocator);
    ASSERT_GT(made, row.index) << "the run made fewer allocations than when counted";
    const FolderSnapshot after = TakeSnapshot(dir.path());
    ExpectNothingLost(dir, scene, form, before, after, descriptors);
    if (row.allocator == Allocator::operatorNew)
        ExpectOutOfMemoryReported(failure, row, recorder, after, form);
    else
        ExpectAFailedExpansion(failure, row, recorder, after, scene, form);
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, OutOfMemory,
                         testing::ValuesIn(RowsForEveryForm(CountedAllocations)),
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

int ExpandWithLibbzip2Armed(const Scene& scene, const char* library, long failAt, long& made) {
    CString source(scene.compressed.c_str()), target(scene.copy.c_str());
    allocation_faults::ArmLibraryMalloc(library, failAt);
    const int result = ExpandWithLibbzip2(std::move(source), std::move(target));
    made = allocation_faults::DisarmLibraryMalloc();
    return result;
}

long CountedRefereeMallocs(const char* library) {
    ScopedTempDir dir;
    const Scene scene(dir, Bzip2());
    long made = 0;
    EXPECT_EQ(ExpandWithLibbzip2Armed(scene, library, -1, made), 1);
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
    const Scene scene(dir, Bzip2());
    const int descriptors = OpenDescriptorCount();
    long made = 0;
    const int result = ExpandWithLibbzip2Armed(scene, row.library, row.index, made);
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

TEST(LibraryOutOfMemoryCoverage, EveryFormsLibraryAllocatesAndIsCovered) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer owns malloc; its allocations cannot be failed here";
    // In the bzip2 run, the randomised block's decoder and its block buffer.
    EXPECT_GE(CountedAllocations(Bzip2(), Allocator::libraryMalloc), 2);
    // With libbzip2 alone, per stream: the reading handle, the decoder and
    // its block buffer; and the stream the source is read through.
    EXPECT_GE(CountedRefereeMallocs("libbz2"), 9);
    EXPECT_GE(CountedRefereeMallocs("libc.so"), 1);
    // The other libraries' decoders (zlib and libzstd need no more for
    // members and frames this small).
    for (const Form& form : Forms())
        EXPECT_GE(CountedAllocations(form, Allocator::libraryMalloc), 1) << form.name;
}

// ---- On worker threads ------------------------------------------------------

// The expansion on two workers of a source of several blocks, frames or
// members, when an allocation fails on any thread: the run's thread or a
// worker's, operator new or the library's own malloc.
//
// Where the form decodes on workers (bzip2, xz, zstd) a failure there hands
// the source to the expansion on the run's thread alone, which decides as it
// would have without the workers: when only that allocation failed it
// expands the source; when memory stays short from then on it runs out too,
// and reports it as it always does: std::bad_alloc for operator new ("Out of
// memory." to the user), a failed expansion for a library. gzip, decoded on
// the run's thread alone, reports a failure at once, the same two ways.
// Either way the target is untouched or complete, no temporary file remains
// and no descriptor leaks.
//
// Which thread makes the failing allocation, and for operator new how many
// allocations the workers make, depends on timing; each row checks what its
// own run did. The expansion may use every core the program was given, as
// liblzma's threaded decoder makes as many threads as there are cores.
class EveryCore {
public:
    EveryCore() { sched_setaffinity(0, sizeof g_everyCore, &g_everyCore); }
    ~EveryCore() { sched_setaffinity(0, sizeof g_oneCore, &g_oneCore); }
    EveryCore(const EveryCore&) = delete;
    EveryCore& operator=(const EveryCore&) = delete;
};

struct WorkerScene {
    WorkerScene(const ScopedTempDir& dir, const Form& form)
        : source(dir / ("blocks.grb" + std::string(form.suffix))), target(dir / "blocks.grb") {
        WriteFile(source, form.workers.bytes);
        WriteFile(target, kEarlierCopy);
    }
    // 1 when expanded, 0 when failed, -1 when std::bad_alloc was raised.
    // The paths are made before `arm` is called, so that every allocation
    // counted is the expander's own.
    template <typename Arm> int Expand(Arm arm) const {
        const EveryCore cores;
        CCompressedExpander expander;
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

long CountedOnWorkers(const Form& form, Allocator allocator) {
    ScopedTempDir dir;
    const WorkerScene scene(dir, form);
    EXPECT_EQ(scene.Expand([&] { ArmFor(form, allocator); }), 1);
    return DisarmFor(allocator);
}

class OutOfMemoryOnWorkers : public testing::TestWithParam<AllocationRow> {};

TEST_P(OutOfMemoryOnWorkers, IsReportedOrDoneWithoutAndLosesNothing) {
    const AllocationRow& row = GetParam();
    const Form& form = Forms()[row.form];
    ScopedTempDir dir;
    const WorkerScene scene(dir, form);
    const int descriptors = OpenDescriptorCount();

    const int result = scene.Expand([&] { ArmFor(form, row.allocator, row.index, row.shortage); });
    const long made = DisarmFor(row.allocator);
    if (row.allocator == Allocator::libraryMalloc && form.workersAllocateAlike) {
        ASSERT_GT(made, row.index) << "the expansion made fewer allocations than when counted";
    }
    // How running out is reported: std::bad_alloc for operator new, a failed
    // expansion for a library.
    const int ranOut = row.allocator == Allocator::operatorNew ? -1 : 0;
    const bool failed = made > row.index;
    // One failure is made up for by the expansion on one thread where the
    // form decodes on workers; memory short from then on is short there too.
    const bool recovered = form.decodesOnWorkers && row.shortage == Shortage::one;
    EXPECT_EQ(result, !failed || recovered ? 1 : ranOut);
    if (result == 1) {
        EXPECT_TRUE(ReadFile(scene.target) == form.workers.expanded)
            << "the target is not the expansion";
    } else {
        EXPECT_EQ(ReadFile(scene.target), kEarlierCopy);
    }
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 2u) << "a temporary file was left behind";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, OutOfMemoryOnWorkers,
                         testing::ValuesIn(RowsForEveryForm(CountedOnWorkers)),
                         [](const auto& info) { return RowName(info.param); });

TEST(OutOfMemoryOnWorkersCoverage, EveryBlockOrFrameAllocatesOnAWorker) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer owns malloc; its allocations cannot be failed here";
    // The randomised block, decoded by libbzip2 on a worker: its decoder and
    // block buffer.
    EXPECT_GE(CountedOnWorkers(Bzip2(), Allocator::libraryMalloc), 2);
    // The zstd frames, decoded by libzstd on the workers, each worker with a
    // context of its own made for its first frame.
    EXPECT_GE(CountedOnWorkers(FormNamed("zstd"), Allocator::libraryMalloc), 1);
    // The xz blocks, decoded by liblzma on the workers.
    EXPECT_GE(CountedOnWorkers(FormNamed("xz"), Allocator::libraryMalloc), 1);
}

// Expands `source` into `target` on `workers` workers with every allocation
// counted, checks that it gave `expanded`, and returns the bytes allocated.
template <class Expander>
long long AllocatedByExpansion(unsigned workers, const std::string& source,
                               const std::string& target, const std::string& expanded) {
    Expander expander;
    expander.SetWorkerCount(workers);
    allocation_faults::Arm();
    const int result = expander.Expand(source.c_str(), target.c_str());
    allocation_faults::Disarm();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(ReadFile(target) == expanded);
    return allocation_faults::AllocatedBytes();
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
        const long long allocated = AllocatedByExpansion<CBz2Expander>(
            workers, dir / "tiny.grb.bz2", dir / "tiny.grb", expanded);
        // A few chunk buffers of 1 MiB per worker, the read buffer, and the
        // blocks, each held a few times over on its way.
        const long long bound = (4LL * workers + 4) * (1 << 20) +
                                8 * static_cast<long long>(compressed.size() + expanded.size());
        EXPECT_LE(allocated, bound);
    }
}

// zstd frames that expand to megabytes each, and many tiny ones, on workers:
// the chunk buffers the expansion is handed over in go round between the
// workers and the writer, so the memory allocated grows with the compressed
// data, not with the expansion or the number of frames.
TEST(FramesOnWorkers, AllocateTheirChunkBuffersOnce) {
    std::string large;
    while (large.size() < (5 << 19))
        large += PatternBytes(4096, static_cast<unsigned>(large.size() % 5));
    std::string compressed, expanded;
    for (unsigned i = 0; i < 12; ++i) {
        compressed += ZstdCompress(large);
        expanded += large;
    }
    for (unsigned i = 0; i < 500; ++i) {
        const std::string piece = PatternBytes(10 + i % 20, i);
        compressed += ZstdCompress(piece);
        expanded += piece;
    }
    ScopedTempDir dir;
    WriteFile(dir / "frames.grb.zst", compressed);
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const long long allocated = AllocatedByExpansion<CCompressedExpander>(
            workers, dir / "frames.grb.zst", dir / "frames.grb", expanded);
        // A chunk buffer of 1 MiB for each worker, for each chunk a frame
        // in flight may hold (its whole expansion, three chunks, as a frame
        // may hand over more than that before the writer takes one) and for
        // the writer; the read buffer; and the frames, each held a few times
        // over on its way.
        const long long chunksPerFrame = 3;
        const long long chunkBuffers = workers + (workers + 1) * chunksPerFrame + 1;
        const long long bound =
            (chunkBuffers + 2) * (1 << 20) + 8 * static_cast<long long>(compressed.size());
        EXPECT_LE(allocated, bound);
    }
}

// zstd frames that each go to a worker alone: a worker keeps its context,
// and the window libzstd allocated in it, from frame to frame, so libzstd's
// allocations are a few for each worker, not a few for each frame.
TEST(FramesOnWorkers, KeepOneContextAWorker) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer owns malloc; its allocations cannot be counted here";
    constexpr unsigned kFrames = 40;
    const std::string frame = PatternBytes(3 << 19, 5); // 1.5 MiB: a frame goes alone
    std::string compressed, expanded;
    for (unsigned i = 0; i < kFrames; ++i) {
        compressed += ZstdCompress(frame);
        expanded += frame;
    }
    ScopedTempDir dir;
    WriteFile(dir / "frames.grb.zst", compressed);
    const std::string source = dir / "frames.grb.zst", target = dir / "frames.grb";
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const EveryCore cores;
        CCompressedExpander expander;
        expander.SetWorkerCount(workers);
        allocation_faults::ArmLibraryMalloc("libzstd");
        const int result = expander.Expand(source.c_str(), target.c_str());
        const long mallocs = allocation_faults::DisarmLibraryMalloc();
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(ReadFile(target) == expanded);
        EXPECT_GE(mallocs, 1);
        EXPECT_LE(mallocs, 4L * workers) << "libzstd allocated for every frame";
    }
}

// Many tiny zstd frames and xz blocks on workers are handed over many to a
// job, as bzip2's tiny blocks are: the allocations of the expansion do not
// grow with the count of frames or blocks, which made two cores hundreds of
// times slower than one.
TEST(TinyPiecesOnWorkers, AreHandedOverTogether) {
    constexpr unsigned kPieces = 2000;
    std::string zstd, expanded;
    std::vector<XzPiece> blocks;
    for (unsigned i = 0; i < kPieces; ++i) {
        const std::string piece = PatternBytes(10 + i % 20, i);
        zstd += ZstdCompress(piece);
        blocks.push_back({piece, true});
        expanded += piece;
    }
    // Empty frames, as many again, between the others.
    const std::string empty = ZstdCompress("");
    std::string zstdWithEmpty;
    for (std::size_t at = 0, i = 0; i < kPieces; ++i) {
        const std::size_t size =
            ZstdCompress(PatternBytes(10 + i % 20, static_cast<unsigned>(i))).size();
        zstdWithEmpty += zstd.substr(at, size) + empty;
        at += size;
    }
    ScopedTempDir dir;
    WriteFile(dir / "tiny.grb.zst", zstdWithEmpty);
    WriteFile(dir / "tiny.grb.xz", XzStreamOfBlocks(blocks));
    for (const char* source : {"tiny.grb.zst", "tiny.grb.xz"}) {
        SCOPED_TRACE(source);
        const EveryCore cores;
        CCompressedExpander expander;
        expander.SetWorkerCount(2);
        const std::string from = dir / source, to = dir / "tiny.grb";
        allocation_faults::Arm();
        const int result = expander.Expand(from.c_str(), to.c_str());
        const long allocations = allocation_faults::Disarm();
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(ReadFile(to) == expanded);
        EXPECT_LT(allocations, kPieces / 10);
    }
}

// xz blocks on workers: the blocks' bytes and the chunk buffers their
// expansion is handed over in are reused from block to block, so the memory
// allocated is the same for 8 MiB of data as for 64 MiB, in blocks of 1 MiB
// that hardly compress.
TEST(XzBlocksOnWorkers, AllocateAsMuchForAnyLengthOfData) {
    const std::string block = PatternBytes(1 << 20, 3);
    std::vector<long long> allocated;
    for (const std::size_t blocks : {8u, 64u}) {
        const std::string compressed =
            XzStreamOfBlocks(std::vector<XzPiece>(blocks, XzPiece{block, true}));
        std::string expanded;
        for (std::size_t i = 0; i < blocks; ++i)
            expanded += block;
        ScopedTempDir dir;
        WriteFile(dir / "blocks.grb.xz", compressed);
        allocated.push_back(AllocatedByExpansion<CCompressedExpander>(
            2, dir / "blocks.grb.xz", dir / "blocks.grb", expanded));
    }
    // Up to a chunk buffer for each worker, for each of the three blocks in
    // flight (each expands to one chunk) and for the writer, which timing
    // may ask for in one run and not in the other, and as many again; 56
    // more blocks held anew would be 56 MiB.
    const long long chunkBuffers = 2 * (2 + 3 + 1);
    EXPECT_LE(allocated[1], allocated[0] + chunkBuffers * (1 << 20));
    // The blocks in flight, the reading buffer and the chunk buffers.
    EXPECT_LE(allocated[0], (3 * 2 + 4 + chunkBuffers) * (1LL << 20));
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

// Expands `source` (whose expansion is `plain`) under each limit from `first`
// to `last` MiB, `step` apart, on one thread and on two workers: the two must
// end alike, and an expansion that succeeds must be whole. The results the
// one thread gave.
std::set<int> OneThreadAndTwoWorkersAlike(const std::string& source, const std::string& target,
                                          const std::string& plain, std::size_t first,
                                          std::size_t last, std::size_t step) {
    std::set<int> oneThread;
    for (std::size_t mib = first; mib <= last; mib += step) {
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
    return oneThread;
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
    const std::set<int> oneThread = OneThreadAndTwoWorkersAlike(source, target, plain, 1, 40, 3);
    EXPECT_TRUE(oneThread.count(0) && oneThread.count(1))
        << "no limit made one thread fail, or none let it expand";
}

// The same for the forms whose libraries decode on the workers: blocks of 4
// MiB that hardly compress, three to a source, so that two workers holding a
// block each, and the one being written, need several times what one thread
// needs. A worker, or the run's thread for the workers, short of memory hands
// the source to the expansion on one thread, from the start, with whatever
// the workers held given back.
TEST(AddressSpaceLimit, TwoWorkersEndAsOneThreadDoesForEveryForm) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer maps more address space than any limit here leaves";
    ScopedTempDir dir;
    const std::string plain = PatternBytes(12 << 20, 11);
    const std::size_t block = 4 << 20;
    const auto zstd = [](const std::string& piece) { return ZstdCompress(piece); };
    const struct {
        const char* suffix;
        std::string compressed;
    } forms[] = {{".xz", XzCompress(plain, block)}, {".zst", InPieces(plain, block, zstd)}};
    for (const auto& form : forms) {
        const std::string source = dir / ("blocks.grb" + std::string(form.suffix));
        const std::string target = dir / "blocks.grb";
        WriteFile(source, form.compressed);
        SCOPED_TRACE(form.suffix);
        const std::set<int> oneThread =
            OneThreadAndTwoWorkersAlike(source, target, plain, 2, 62, 4);
        EXPECT_TRUE(oneThread.count(1) && oneThread.size() > 1)
            << form.suffix << ": no limit made one thread fail, or none let it expand";
    }
}

// A combine run in a fresh process whose address space may grow by `budget`
// MiB: its exit status (as limited-expansion gives it, or -2 when it ended
// otherwise) and what it wrote to standard output.
struct LimitedRun {
    int status;
    std::string output;
};

LimitedRun RunUnderLimit(const ScopedTempDir& dir, const std::vector<std::string>& sources,
                         const std::string& destination, std::size_t budget) {
    std::string command = std::string("'") + LIMITED_EXPANSION + "' " +
                          std::to_string(budget << 20) + " run '" + destination + "'";
    for (const std::string& source : sources)
        command += " '" + source + "'";
    const std::string output = dir / "report.txt";
    command += " > '" + output + "'";
    const int status = std::system(command.c_str());
    return {status == -1 || !WIFEXITED(status) ? -2 : WEXITSTATUS(status), ReadFile(output)};
}

// Two million messages of 16 bytes, each unlike the others, and a copy of the
// first at the end: more than the run's table of fingerprints holds within
// its bound. The run joins them all and says after which message repeats were
// no longer looked for: where the table reached its bound when the limit
// leaves room for it (the copy of the first message is still recognised), or
// earlier, where it could not grow for want of memory; never "Out of memory."
TEST(AddressSpaceLimit, ARunOfManyMessagesStopsLookingForRepeatsInsteadOfFailing) {
    if (!allocation_faults::LibraryMallocSupported())
        GTEST_SKIP() << "a sanitizer maps more address space than any limit here leaves";
    ScopedTempDir dir;
    constexpr std::uint32_t kMessages = 2'000'000;
    std::string messages;
    messages.reserve((std::size_t{kMessages} + 1) * 16);
    const auto message = [](std::uint32_t i) {
        std::string bytes("GRIB\0\0\x10\x01", 8);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((i >> shift) & 0xFF);
        return bytes + "7777";
    };
    for (std::uint32_t i = 0; i < kMessages; ++i)
        messages += message(i);
    messages += message(0);
    const std::string source = dir / "many.grb", destination = dir / "out.grb";
    WriteFile(source, messages);
    const std::string prefix =
        "Too many messages to look for every repeat: repeats of the messages after the first ";
    for (const std::size_t mib : {std::size_t{100}, std::size_t{20}}) {
        SCOPED_TRACE(testing::Message() << "address space for " << mib << " MiB more");
        std::remove(destination.c_str());
        const LimitedRun run = RunUnderLimit(dir, {source}, destination, mib);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(ReadFile(destination) == messages) << "the destination is not every message";
        if (mib == 100) {
            EXPECT_EQ(run.output,
                      "Joined 1 file: 2,000,001 messages, 32,000,016 bytes.\n" + prefix +
                          "1,572,864 were not looked for.\n" + source +
                          ": 1 repeated message, joined all the same (first in this file)\n");
        } else {
            EXPECT_NE(run.output.find("\n" + prefix), std::string::npos) << run.output;
        }
    }
}

// A table of fingerprints that cannot get memory to grow stays as it is and
// leaves the later fingerprints out, as at its bound, rather than end the run.
TEST(MessageFingerprintsOutOfMemory, LeavesTheLaterMessagesOut) {
    MessageFingerprints fingerprints;
    allocation_faults::Arm(0, Shortage::fromThenOn);
    bool added = true;
    for (std::uint64_t i = 0; i < 1000; ++i)
        added = fingerprints.Add({i * 0x9E3779B97F4A7C15ULL, i}) && added;
    EXPECT_FALSE(fingerprints.Add({0, 0}));
    EXPECT_GE(allocation_faults::Disarm(), 1);
    EXPECT_TRUE(added);
    EXPECT_TRUE(fingerprints.Full());
    EXPECT_EQ(fingerprints.size(), 768u);
    EXPECT_EQ(fingerprints.LookedUpBeforeFull(), 768u);
}

} // namespace
