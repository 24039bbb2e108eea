// SPDX-License-Identifier: MIT
// Every system call of a realistic combine run, made to fail in every way
// that matters, one row per (call, failure). The rows are not picked by hand:
// a recorded run without faults lists the calls, and each is failed in turn.
//
// The run works on a thread of its own, as the dialog runs it.
//
// For every row the run must show what the behaviour prescribes for a failure
// at that point, and it must lose nothing: the sources, every file other than
// the destination and the expanded copies, and each expanded copy (untouched
// or complete) are checked, together with leftover temporary files, leaked
// descriptors and the exact content of the destination.
#include "engine/run/combine.h"
#include "platform/core/exception_report.h"
#include "platform/core/exceptions.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---- The scene ---------------------------------------------------------------

// One source of the run: its file name, the bytes on disk, and what it adds
// to the destination. A compressed source expands to its name without its
// ending (".bz2", ".gz", ".xz", ".zst").
struct SourceFile {
    std::string name;
    std::string onDisk;
    std::string contribution;
    bool compressed;
    std::string earlierCopy; // held at the target path before the run; "" for none
};

const std::vector<SourceFile>& SceneSources() {
    static const std::vector<SourceFile> sources = [] {
        const std::string run1 = GribMessage(70000, 1); // two whole chunks and a part
        const std::string run2 = GribMessage(50000, 2);
        // As a parallel compressor writes it: several streams, one a whole piece.
        const std::string run3a = GribMessage(20000, 3), run3b = GribMessage(4096, 4),
                          run3c = GribMessage(9000, 5);
        const std::string run4 = GribMessage(32768, 6); // exactly one chunk
        // The other forms, each in several members, blocks or frames.
        const std::string run5a = GribMessage(30000, 7), run5b = GribMessage(5000, 8);
        const std::string run6 = GribMessage(40000, 9);
        const std::string run7a = GribMessage(20000, 10), run7b = GribMessage(9000, 11);
        return std::vector<SourceFile>{
            {"Run1.grb", run1, run1, false, ""},
            {"Run2.grb.bz2", Bz2Compress(run2), run2, true, "expansion from an earlier run"},
            {"Run3.grb.bz2", Bz2Compress(run3a) + Bz2Compress(run3b, 1) + Bz2Compress(run3c),
             run3a + run3b + run3c, true, ""},
            {"run4.GRB", run4, run4, false, ""},
            {"Run5.grb.gz", GzipCompress(run5a) + GzipCompress(run5b), run5a + run5b, true,
             "expansion from an earlier run"},
            {"Run6.grb.xz", XzCompress(run6, 16384), run6, true, ""},
            {"Run7.grb.zst", ZstdCompress(run7a) + ZstdCompress(run7b), run7a + run7b, true, ""},
        };
    }();
    return sources;
}

const std::string kEarlierResult = "result of an earlier run";
const std::string kNotes = "a file in the same folder that no run may touch";

struct Scene {
    explicit Scene(const ScopedTempDir& dir) : folder(dir.path().string()) {
        destination = dir / "out.grb";
        WriteFile(destination, kEarlierResult);
        WriteFile(dir / "notes.txt", kNotes);
        for (const auto& source : SceneSources()) {
            sources.Add((dir / source.name).c_str());
            WriteFile(dir / source.name, source.onDisk);
            if (!source.earlierCopy.empty())
                WriteFile(Target(source), source.earlierCopy);
        }
    }
    std::string Path(const SourceFile& source) const { return folder + "/" + source.name; }
    std::string Target(const SourceFile& source) const {
        return source.compressed ? Path(source).substr(0, Path(source).rfind('.')) : Path(source);
    }

    std::string folder;
    std::string destination;
    CStringArray sources;
};

// The run as the dialog makes it: on a thread of its own, followed by an
// observer (that never asks it to stop), raising here what it raised there.
class QuietObserver : public MessageBoxObserver {
public:
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return false; }
};

void CombineOnItsOwnThread(const CStringArray& sources, const std::string& destination) {
    std::exception_ptr failure;
    std::thread run([&] {
        QuietObserver observer;
        try {
            Combine(sources, destination.c_str(), &observer);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    run.join();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Where a call belongs ----------------------------------------------------

// The part of the run a call is made in: the guards before any file is
// touched, the expansion of a compressed source, the append of a source, or
// the commit that puts the new destination in place of the old.
struct Stage {
    enum Kind { prepare, expand, append, commit } kind = prepare;
    int source = -1;
    int order = -1; // position among the stages of the run; prepare is -1
};

// What a call's path is to the scene.
struct Role {
    enum Kind {
        none,
        destination,
        source,
        target,
        temporary,            // an expansion's file under its hidden name
        destinationTemporary, // the new destination under its hidden name
        unnamed,              // a new file without a name, known by its folder
    } kind = none;
    int index = -1; // the source it belongs to
};

Role RoleOf(const Scene& scene, const std::string& path) {
    if (path == scene.destination)
        return {Role::destination};
    if (path == scene.folder + "/")
        return {Role::unnamed};
    if (path.starts_with(scene.folder + "/.out.grb.") && path.ends_with(".part"))
        return {Role::destinationTemporary};
    const auto& sources = SceneSources();
    for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
        const std::string target = scene.Target(sources[i]);
        const std::string name = target.substr(scene.folder.size() + 1);
        if (path == scene.Path(sources[i]))
            return {Role::source, i};
        if (sources[i].compressed && path == target)
            return {Role::target, i};
        if (path.starts_with(scene.folder + "/." + name + ".") && path.ends_with(".part"))
            return {Role::temporary, i};
    }
    return {};
}

const char* RoleName(const Role& role) {
    static const char* const names[] = {"None", "Out", "Src", "Copy", "Temp", "OutTemp", "New"};
    return names[role.kind];
}

// Splits a recorded run into its stages: an expansion begins when its
// compressed source is opened, an append when the run's new destination file
// (without a name, or under its hidden name) is positioned at its end (it is
// made once, before the first stage), and the commit when that file is
// flushed to disk.
std::vector<Stage> StagesOf(const Scene& scene, const std::vector<CallRecord>& calls) {
    std::vector<Stage> stages;
    Stage current;
    int order = -1;
    std::size_t nextAppend = 0;
    std::vector<int> appended;
    for (int i = 0; i < static_cast<int>(SceneSources().size()); ++i)
        appended.push_back(i);
    for (const auto& call : calls) {
        const Role role = RoleOf(scene, call.path);
        if (call.call == SysCall::open && role.kind == Role::source &&
            SceneSources()[role.index].compressed)
            current = {Stage::expand, role.index, ++order};
        else if (call.call == SysCall::lseek &&
                 (role.kind == Role::unnamed || role.kind == Role::destinationTemporary))
            current = {Stage::append, appended.at(nextAppend++), ++order};
        else if (call.call == SysCall::fdatasync)
            current = {Stage::commit, -1, ++order};
        stages.push_back(current);
    }
    return stages;
}

// ---- The rows ----------------------------------------------------------------

struct Baseline {
    std::vector<CallRecord> calls;
    std::vector<Stage> stages;
    std::vector<Role> roles;
    std::vector<Stage> stageList; // every expansion and append, in order
};

// Where the file system cannot make a file without a name, new files are made
// under hidden names instead: the run is recorded, and failed, both ways.
Baseline Record(bool named) {
    ScopedTempDir dir;
    Scene scene(dir);
    MessageRecorder recorder;
    Baseline result;
    {
        std::optional<UnnamedFilesRefused> refusal;
        if (named)
            refusal.emplace();
        FaultInjector faults;
        CombineOnItsOwnThread(scene.sources, scene.destination);
        result.calls = faults.calls();
    }
    if (!recorder.boxes().empty())
        throw std::runtime_error("the run without faults showed a message");
    result.stages = StagesOf(scene, result.calls);
    for (const auto& call : result.calls)
        result.roles.push_back(RoleOf(scene, call.path));
    for (const auto& stage : result.stages)
        if (stage.order >= 0 &&
            (result.stageList.empty() || result.stageList.back().order != stage.order))
            result.stageList.push_back(stage);
    return result;
}

const Baseline& RecordedRun(bool named) {
    static const Baseline unnamedFiles = Record(false);
    static const Baseline namedFiles = Record(true);
    return named ? namedFiles : unnamedFiles;
}

struct Row {
    std::string name;
    int call = -1; // index into the recorded calls; -1 for the run without faults
    Failure failure;
    bool named = false; // new files are made under hidden names
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::vector<Failure> FailuresFor(SysCall call) {
    // The calls that find the cores and map a worker's stack fail only in
    // the few ways the system has for them.
    switch (call) {
    case SysCall::access:
        return {Failure::Error(ENOENT), Failure::Error(EACCES)}; // no /proc, or not ours
    case SysCall::sched_getaffinity:
    case SysCall::munmap:
        return {Failure::Error(EINVAL)};
    case SysCall::mmap:
    case SysCall::mprotect:
        return {Failure::Error(ENOMEM)};
    default:
        break;
    }
    std::vector<Failure> failures;
    for (const int error : {ENOSPC, EIO, EACCES, ENOENT, EISDIR, EWOULDBLOCK, EINTR}) {
        // An ENOENT that the run trusts (the destination is gone) is only
        // honest when the file really went: another program removed it.
        const bool trusted = error == ENOENT && (call == SysCall::lstat || call == SysCall::unlink);
        failures.push_back(trusted ? Failure::Vanished() : Failure::Error(error));
    }
    if (call == SysCall::read || call == SysCall::pread || call == SysCall::write)
        failures.push_back(Failure::Short());
    if (call == SysCall::write)
        failures.push_back(Failure::NoProgress());
    return failures;
}

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const bool named : {false, true}) {
        const Baseline& baseline = RecordedRun(named);
        const std::string prefix = named ? "Named_" : "";
        rows.push_back({prefix + "NoFault", -1, {}, named});
        for (int i = 0; i < static_cast<int>(baseline.calls.size()); ++i) {
            const CallRecord& call = baseline.calls[i];
            const Role& role = baseline.roles[i];
            for (const Failure& failure : FailuresFor(call.call)) {
                std::string name = prefix + SysCallName(call.call) + std::to_string(call.nth) +
                                   "_" + RoleName(role);
                if (role.index >= 0)
                    name += std::to_string(role.index + 1);
                rows.push_back({name + "_" + Describe(failure), i, failure, named});
            }
        }
    }
    return rows;
}

// ---- What each row must show -------------------------------------------------

enum class Outcome {
    same,              // the failure is retried or harmless: the run is as without it
    refused,           // the destination cannot be replaced: nothing is touched
    notPlaced,         // the complete result cannot be put in place: the old destination stays
    expandFailure,     // the source is reported and skipped, the run goes on
    outputOpenFailure, // the destination cannot be opened for this source: skipped
    inputOpenFailure,  // the file to append cannot be opened: skipped
    fileError,         // raised, reported by the caller, the run ends
};

bool Interruptible(SysCall call) {
    switch (call) {
    case SysCall::open:
    case SysCall::flock:
    case SysCall::read:
    case SysCall::pread:
    case SysCall::write:
    case SysCall::fsync:
    case SysCall::fdatasync:
    case SysCall::ftruncate:
    case SysCall::getrandom:
        return true;
    default:
        return false;
    }
}

Outcome Expect(SysCall call, const Stage& stage, const Role& role, const Failure& failure) {
    if (failure.kind == Failure::shortCount)
        return Outcome::same; // finished by the caller
    const bool interrupted = failure.kind == Failure::error && failure.errorNumber == EINTR;
    if (interrupted && Interruptible(call))
        return Outcome::same; // made again
    if (interrupted && call == SysCall::close)
        return Outcome::same; // the file is closed all the same
    switch (call) {
    case SysCall::access:
        return Outcome::same; // no file without a name: a hidden name is used
    case SysCall::sched_getaffinity:
        return Outcome::same; // one core assumed: the run's thread expands alone
    case SysCall::mmap:
    case SysCall::mprotect:
        // A worker without a stack does not start: the workers that did, or
        // the run's thread alone, expand the source.
        return Outcome::same;
    case SysCall::munmap:
        return Outcome::same; // a stack not given back costs address space only
    default:
        break;
    }
    switch (stage.kind) {
    case Stage::prepare:
        if (call == SysCall::stat || call == SysCall::realpath)
            return Outcome::same; // the guard only compares, and no source is the destination
        if (call == SysCall::lstat && role.kind != Role::destination)
            return Outcome::same; // the guard looks for a link that points nowhere
        if ((call == SysCall::open && role.kind == Role::destination) || call == SysCall::close)
            return Outcome::same; // the destination is not known to be held: it is replaced
        if (call == SysCall::flock && role.kind == Role::destination)
            return failure.errorNumber == EWOULDBLOCK ? Outcome::refused // held elsewhere
                                                      : Outcome::same;
        if (call == SysCall::open && role.kind == Role::unnamed && failure.errorNumber == EISDIR)
            return Outcome::same; // no file without a name here: a hidden name is used
        if (call == SysCall::getrandom)
            return Outcome::same; // the hidden name is made another way
        // The new destination cannot be made or put in place: the old stays.
        return failure.kind == Failure::vanished ? Outcome::same : Outcome::refused;
    case Stage::expand:
        if (call == SysCall::close && role.kind == Role::source)
            return Outcome::same; // the source was read to its end
        if (call == SysCall::open && role.kind == Role::unnamed && failure.errorNumber == EISDIR)
            return Outcome::same; // no file without a name here: a hidden name is used
        if (call == SysCall::getrandom)
            return Outcome::same; // the temporary name is made another way
        if (call == SysCall::sync_file_range)
            return Outcome::same; // only a hint; the flush reports any error
        if (call == SysCall::linkat && role.kind == Role::target)
            return Outcome::expandFailure; // a new copy cannot be put in place
        if (call == SysCall::unlink && role.kind == Role::temporary)
            return Outcome::same; // the new copy's hidden name goes once more at the end
        if (role.kind == Role::target) {
            // The file the copy replaces is asked for its lock: only a lock
            // held elsewhere stops the expansion; a file that cannot be
            // examined or opened to ask is not known to be held.
            if (call == SysCall::flock && failure.errorNumber == EWOULDBLOCK)
                return Outcome::expandFailure;
            return Outcome::same;
        }
        return Outcome::expandFailure;
    case Stage::append:
        if (call == SysCall::madvise)
            return Outcome::same; // only a hint: the table stays in ordinary pages
        if (call == SysCall::open || call == SysCall::flock)
            return role.kind == Role::destination ? Outcome::outputOpenFailure
                                                  : Outcome::inputOpenFailure;
        if (call == SysCall::fstat && role.kind != Role::destination)
            return Outcome::inputOpenFailure; // not known to be a regular file

        return Outcome::fileError;
    case Stage::commit:
        if (call == SysCall::getrandom)
            return Outcome::same; // the hidden name is made another way
        if (call == SysCall::fdatasync)
            return Outcome::fileError; // a write-back error is a write error
        if (call == SysCall::close && role.kind == Role::destination)
            return Outcome::same; // the old destination's lock, let go
        if (call == SysCall::close)
            return Outcome::fileError;
        if (call == SysCall::lstat && failure.kind == Failure::vanished)
            return Outcome::same; // the old destination went: the result takes its place
        // The result cannot be put in place, or the path is not known to
        // hold the old destination still: it is not replaced.
        return Outcome::notPlaced;
    }
    return Outcome::same;
}

// The report of a file error, written out here rather than taken from the code
// under test.
std::string FileErrorReport(const Failure& failure, const std::string& name) {
    std::string text = "An unknown error occurred while accessing %1.";
    const int error = failure.kind == Failure::noProgress ? ENOSPC : failure.errorNumber;
    switch (error) {
    case ENOSPC:
        text = "Disk full while accessing %1.";
        break;
    case EIO:
        text = "A hardware I/O error was reported while accessing %1.";
        break;
    case EACCES:
        text = "Access to %1 was denied.";
        break;
    case ENOENT:
        text = "%1 was not found.";
        break;
    case EWOULDBLOCK:
        text = "A sharing violation occurred while accessing %1.";
        break;
    default:
        break;
    }
    text.replace(text.find("%1"), 2, name.empty() ? "an unnamed file" : name);
    return text;
}

struct Expectation {
    Outcome outcome = Outcome::same;
    std::vector<MessageRecorder::Box> boxes;
    std::optional<std::string> destination;
    std::vector<bool> expanded; // per source: the copy is complete (else untouched)
};

Expectation Expected(const Scene& scene, const Row& row) {
    const Baseline& baseline = RecordedRun(row.named);
    const auto& sources = SceneSources();
    Expectation e;
    Stage stage;
    if (row.call >= 0) {
        const CallRecord& call = baseline.calls[row.call];
        stage = baseline.stages[row.call];
        e.outcome = Expect(call.call, stage, baseline.roles[row.call], row.failure);
    }
    const unsigned okBox = MB_ICONEXCLAMATION;
    std::string all;
    for (const auto& source : sources)
        all += source.contribution;
    std::string withoutStageSource;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i)
        if (i != stage.source)
            withoutStageSource += sources[i].contribution;

    e.expanded.assign(sources.size(), true);
    switch (e.outcome) {
    case Outcome::same:
        e.destination = all;
        break;
    case Outcome::refused:
        e.boxes = {{"Could not replace output GRIB file " + scene.destination + ".", okBox}};
        e.destination = kEarlierResult;
        e.expanded.assign(sources.size(), false);
        break;
    case Outcome::notPlaced:
        e.boxes = {{"Could not replace output GRIB file " + scene.destination + ".", okBox}};
        e.destination = kEarlierResult;
        break;
    case Outcome::expandFailure:
        e.boxes = {
            {"Could not expand compressed GRIB file " + scene.Path(sources[stage.source]) + ".",
             okBox}};
        e.destination = withoutStageSource;
        e.expanded[stage.source] = false;
        break;
    case Outcome::outputOpenFailure:
        e.boxes = {{"Could not open output GRIB file " + scene.destination + ".", okBox}};
        e.destination = withoutStageSource;
        break;
    case Outcome::inputOpenFailure:
        e.boxes = {
            {"Cound not open input GRIB file " + scene.Target(sources[stage.source]) + ".", okBox}};
        e.destination = withoutStageSource;
        break;
    case Outcome::fileError: {
        const CallRecord& call = baseline.calls[row.call];
        // A write, or the flush and close of the new destination, names it.
        const bool named = call.call == SysCall::write || stage.kind == Stage::commit;
        e.boxes = {{FileErrorReport(row.failure, named ? scene.destination : ""), MB_ICONSTOP}};
        // The new destination never takes the old one's place.
        e.destination = kEarlierResult;
        // The run ended: the expansions after the failing append never ran.
        for (const auto& later : baseline.stageList)
            if (later.order > stage.order && later.kind == Stage::expand)
                e.expanded[later.source] = false;
        break;
    }
    }
    for (int i = 0; i < static_cast<int>(sources.size()); ++i)
        if (!sources[i].compressed)
            e.expanded[i] = false;
    return e;
}

// ---- The test ----------------------------------------------------------------

class FaultTable : public testing::TestWithParam<Row> {};

TEST_P(FaultTable, ReportsAsPrescribedAndLosesNothing) {
    const Row& row = GetParam();
    const Baseline& baseline = RecordedRun(row.named);
    ScopedTempDir dir;
    const Scene scene(dir);
    const FolderSnapshot before = TakeSnapshot(dir.path());
    const Expectation expected = Expected(scene, row);
    const int descriptors = OpenDescriptorCount();

    MessageRecorder recorder;
    std::exception_ptr failure;
    int injected = 0;
    {
        std::optional<UnnamedFilesRefused> refusal;
        if (row.named)
            refusal.emplace();
        FaultInjector faults;
        if (row.call >= 0) {
            const CallRecord& call = baseline.calls[row.call];
            faults.Inject(call.call, call.nth, row.failure);
        }
        try {
            CombineOnItsOwnThread(scene.sources, scene.destination);
        } catch (...) {
            failure = std::current_exception();
        }
        injected = faults.Injected();
    }
    // The caller of a command reports what left it.
    if (failure)
        ReportException(failure);

    EXPECT_EQ(injected, row.call >= 0 ? 1 : 0) << "the run did not reach the call to fail";

    // The message or report.
    ASSERT_EQ(recorder.boxes().size(), expected.boxes.size())
        << testing::PrintToString(recorder.texts());
    for (std::size_t i = 0; i < expected.boxes.size(); ++i) {
        EXPECT_EQ(recorder.boxes()[i].text, expected.boxes[i].text);
        EXPECT_EQ(recorder.boxes()[i].type, expected.boxes[i].type);
    }
    const auto raised = [&]() -> std::string {
        if (!failure)
            return "nothing";
        try {
            std::rethrow_exception(failure);
        } catch (const CUserException&) {
            return "CUserException";
        } catch (const CFileException&) {
            return "CFileException";
        } catch (...) {
            return "something else";
        }
    }();
    const bool refused =
        expected.outcome == Outcome::refused || expected.outcome == Outcome::notPlaced;
    EXPECT_EQ(raised, refused                                  ? "CUserException"
                      : expected.outcome == Outcome::fileError ? "CFileException"
                                                               : "nothing");

    // Nothing lost: compare every entry of the folder with what it held.
    FolderSnapshot after = TakeSnapshot(dir.path());
    const auto& sources = SceneSources();
    FolderSnapshot expectedAfter = before;
    expectedAfter.erase("out.grb");
    if (expected.destination)
        expectedAfter["out.grb"] = "file " + *expected.destination;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].compressed)
            continue;
        const std::string copy = scene.Target(sources[i]).substr(scene.folder.size() + 1);
        const bool untouched =
            before.count(copy) ? after[copy] == before.at(copy) : after.count(copy) == 0;
        EXPECT_TRUE(untouched || after[copy] == "file " + sources[i].contribution)
            << copy << " is neither untouched nor the complete expansion";
        if (expected.expanded[i])
            expectedAfter[copy] = "file " + sources[i].contribution;
    }
    // Compared entry by entry, so a failure names the file.
    for (const auto& [name, content] : expectedAfter) {
        const auto found = after.find(name);
        if (found == after.end()) {
            ADD_FAILURE() << name << " is missing";
            continue;
        }
        EXPECT_TRUE(found->second == content)
            << name << " holds " << found->second.size() << " bytes, expected " << content.size()
            << (content.starts_with("file ") ? " (a file)" : "");
    }
    for (const auto& [name, content] : after)
        EXPECT_TRUE(expectedAfter.count(name)) << name << " was left behind";

    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultTable, testing::ValuesIn(AllRows()),
                         [](const auto& info) { return info.param.name; });

unsigned UsableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return sched_getaffinity(0, sizeof cores, &cores) == 0
               ? static_cast<unsigned>(CPU_COUNT(&cores))
               : 1;
}

// The table is only as good as the run it covers: make sure it covers every
// kind of call a run makes and every stage of the run.
TEST(FaultTableCoverage, TheRecordedRunMakesEveryKindOfCallInEveryStage) {
    const Baseline& baseline = RecordedRun(false);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < baseline.calls.size(); ++i)
        seen.insert(std::string(SysCallName(baseline.calls[i].call)) + "/" +
                    RoleName(baseline.roles[i]));
    for (const char* expected : {"stat/Out",       "stat/Src",       "stat/Copy",
                                 "lstat/Out",      "lstat/Copy",     "open/Src",
                                 "read/Src",       "close/Src",      "open/New",
                                 "flock/New",      "write/New",      "fsync/New",
                                 "linkat/Temp",    "close/Temp",     "rename/Temp",
                                 "open/Out",       "flock/Out",      "lseek/New",
                                 "open/Copy",      "flock/Copy",     "read/Copy",
                                 "close/Copy",     "fdatasync/New",  "close/Out",
                                 "flock/Src",      "linkat/OutTemp", "close/OutTemp",
                                 "rename/OutTemp", "pread/Src",      "pread/Copy",
                                 "getrandom/None", "access/None",    "sched_getaffinity/None",
                                 "linkat/Copy",    "unlink/Temp"})
        EXPECT_TRUE(seen.count(expected)) << expected;
    // Each compressed source is expanded just before it is appended, and the
    // new destination is put in place last.
    std::vector<std::pair<Stage::Kind, int>> expectedStages, stages;
    for (int i = 0; i < static_cast<int>(SceneSources().size()); ++i) {
        if (SceneSources()[i].compressed)
            expectedStages.emplace_back(Stage::expand, i);
        expectedStages.emplace_back(Stage::append, i);
    }
    expectedStages.emplace_back(Stage::commit, -1);
    for (const Stage& stage : baseline.stageList)
        stages.emplace_back(stage.kind, stage.source);
    EXPECT_EQ(stages, expectedStages);
    // Every form is expanded.
    for (const std::string ending : {".bz2", ".gz", ".xz", ".zst"}) {
        bool expanded = false;
        for (const Stage& stage : baseline.stageList)
            expanded = expanded || (stage.kind == Stage::expand &&
                                    SceneSources()[stage.source].name.ends_with(ending));
        EXPECT_TRUE(expanded) << ending;
    }
    // With more than one core the expansions decode on workers, whose stacks
    // are mapped and given back through the table too.
    if (UsableCores() > 1) {
        for (const char* expected : {"mmap/None", "mprotect/None", "munmap/None"})
            EXPECT_TRUE(seen.count(expected)) << expected;
    }
    // An expansion over an earlier copy asks for the copy's lock.
    std::set<std::string> seenInExpansions;
    for (std::size_t i = 0; i < baseline.calls.size(); ++i)
        if (baseline.stages[i].kind == Stage::expand)
            seenInExpansions.insert(std::string(SysCallName(baseline.calls[i].call)) + "/" +
                                    RoleName(baseline.roles[i]));
    for (const char* expected : {"lstat/Copy", "open/Copy", "flock/Copy", "close/Copy"})
        EXPECT_TRUE(seenInExpansions.count(expected)) << expected;
}

TEST(FaultTableCoverage, WithoutFilesWithoutANameTheRunUsesHiddenNames) {
    const Baseline& baseline = RecordedRun(true);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < baseline.calls.size(); ++i)
        seen.insert(std::string(SysCallName(baseline.calls[i].call)) + "/" +
                    RoleName(baseline.roles[i]));
    for (const char* expected :
         {"open/Temp", "write/Temp", "fsync/Temp", "close/Temp", "rename/Temp", "open/OutTemp",
          "flock/OutTemp", "lseek/OutTemp", "write/OutTemp", "fdatasync/OutTemp", "close/OutTemp",
          "rename/OutTemp", "pread/Src", "pread/Copy", "linkat/Copy", "unlink/Temp"})
        EXPECT_TRUE(seen.count(expected)) << expected;
    EXPECT_FALSE(seen.count("linkat/Temp")) << "a file without a name was made";
    ASSERT_EQ(baseline.stageList.size(), RecordedRun(false).stageList.size());
}

} // namespace
