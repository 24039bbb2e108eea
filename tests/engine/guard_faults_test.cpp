// SPDX-License-Identifier: MIT
// The guards against a destination that is also a source, and against an
// expanded copy that would replace a source or another copy, when the system
// cannot examine the files: each call the guards make in a refused run is
// failed in turn, and the run must still refuse, touching nothing. A source
// a guard fails to recognise would be replaced.
#include "engine/run/combine.h"
#include "platform/core/exceptions.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A folder whose run must be refused: it makes the files and returns the
// sources and the destination, and the message that refuses the run.
struct ClashScene {
    const char* name;
    // Makes the scene's files in the given folder and returns the sources together with the
    // destination path.
    std::function<std::pair<CStringArray, std::string>(const ScopedTempDir&)> make;
    // Builds the exact text the refusal must show from the folder and the destination.
    std::function<std::string(const ScopedTempDir&, const std::string& destination)> message;
};

// Shared by the scenes whose destination is a source: named directly, reached through a linked
// folder, or written as the expanded copy of a compressed source.
std::string DestinationIsASource(const ScopedTempDir&, const std::string& destination) {
    return "The output GRIB file " + destination + " is also one of the sources.";
}

CStringArray Sources(std::initializer_list<std::string> paths) {
    CStringArray list;
    for (const auto& path : paths)
        list.Add(path.c_str());
    return list;
}

// A function-local static, so the scenes exist once already while GuardRows builds the rows at
// registration.
const std::vector<ClashScene>& Scenes() {
    static const std::vector<ClashScene> scenes = {
        {"SamePath",
         [](const ScopedTempDir& d) {
             WriteFile(d / "a.grb", "GRIB-A-7777");
             WriteFile(d / "b.grb", "GRIB-B-7777");
             return std::pair{Sources({d / "a.grb", d / "b.grb"}), d / "b.grb"};
         },
         DestinationIsASource},
        {"ThroughALinkedFolder",
         [](const ScopedTempDir& d) {
             fs::create_directory(d.path() / "data");
             fs::create_directory_symlink(d.path() / "data", d.path() / "link");
             WriteFile(d / "data/a.grb", "GRIB-A-7777");
             return std::pair{Sources({d / "data/a.grb"}), d / "link/a.grb"};
         },
         DestinationIsASource},
        {"ExistingExpandedCopy",
         [](const ScopedTempDir& d) {
             WriteFile(d / "b.grb.bz2", Bz2Compress("GRIB-B-7777"));
             // "b.grb.bz2" expands to "b.grb", the very file named as the destination.
             WriteFile(d / "b.grb", "expansion from an earlier run");
             return std::pair{Sources({d / "b.grb.bz2"}), d / "b.grb"};
         },
         DestinationIsASource},
        // An expansion that would replace a source, or another's copy.
        {"CopyOverASource",
         [](const ScopedTempDir& d) {
             WriteFile(d / "run.grb.bz2", Bz2Compress("GRIB-B-7777"));
             WriteFile(d / "run.grb", "GRIB-A-7777");
             return std::pair{Sources({d / "run.grb", d / "run.grb.bz2"}), d / "out.grb"};
         },
         [](const ScopedTempDir& d, const std::string&) {
             return "The plain copy of " + d / "run.grb.bz2" + " would replace " + d / "run.grb" +
                    ".";
         }},
        {"TwoCopiesInOnePlace",
         [](const ScopedTempDir& d) {
             fs::create_directory(d.path() / "data");
             fs::create_directory_symlink(d.path() / "data", d.path() / "link");
             WriteFile(d / "data/a.grb.bz2", Bz2Compress("GRIB-A-7777"));
             // Through the link this expands to "data/a.grb", the same file the ".bz2" source
             // expands to.
             WriteFile(d / "data/a.grb.gz", "never expanded: the run is refused first");
             return std::pair{Sources({d / "data/a.grb.bz2", d / "link/a.grb.gz"}), d / "out.grb"};
         },
         [](const ScopedTempDir& d, const std::string&) {
             return "The plain copy of " + d / "link/a.grb.gz" + " would replace " +
                    d / "data/a.grb" + ".";
         }},
    };
    return scenes;
}

struct GuardRow {
    std::string name;
    int scene;
    SysCall call;
    int nth;
    int errorNumber;
};

void PrintTo(const GuardRow& row, std::ostream* out) {
    *out << row.name;
}

// Each scene is first run with nothing failed while the injector records every call the guards
// make. Each recorded call then gives four rows, one for each error number, and the row names join
// scene, call, occurrence and error.
std::vector<GuardRow> GuardRows() {
    std::vector<GuardRow> rows;
    for (int s = 0; s < static_cast<int>(Scenes().size()); ++s) {
        ScopedTempDir dir;
        auto [sources, destination] = Scenes()[s].make(dir);
        MessageRecorder recorder;
        FaultInjector faults;
        // The refusal comes as a CUserException. It is caught here because only the recorded calls
        // matter.
        try {
            CombineShown(sources, destination.c_str());
        } catch (const CUserException&) {
        }
        for (const auto& call : faults.calls())
            for (const int error : {EIO, EACCES, ELOOP, EINTR})
                rows.push_back({std::string(Scenes()[s].name) + "_" + SysCallName(call.call) +
                                    std::to_string(call.nth) + "_" +
                                    Describe(Failure::Error(error)),
                                s, call.call, call.nth, error});
    }
    return rows;
}

class GuardUnderFaults : public testing::TestWithParam<GuardRow> {};

TEST_P(GuardUnderFaults, StillRefusesAndTouchesNothing) {
    const GuardRow& row = GetParam();
    ScopedTempDir dir;
    auto [sources, destination] = Scenes()[row.scene].make(dir);
    const FolderSnapshot before = TakeSnapshot(dir.path());
    MessageRecorder recorder;
    {
        FaultInjector faults;
        // Fails just the row's call at its recorded occurrence. Every other call runs as it did in
        // the recording.
        faults.FailNth(row.call, row.nth, row.errorNumber);
        EXPECT_THROW(CombineShown(sources, destination.c_str()), CUserException);
        // One injection shows the run still reached that call; the failed call is not simply
        // skipped by a changed order.
        EXPECT_EQ(faults.Injected(), 1);
    }
    // The failed call must neither change the refusal nor add a message.
    EXPECT_EQ(recorder.texts(),
              std::vector<std::string>{Scenes()[row.scene].message(dir, destination)});
    // Comparing snapshots shows that no file was made, changed or removed.
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

// GuardRows runs at registration, so the recording runs happen before any test in this suite.
INSTANTIATE_TEST_SUITE_P(EveryCall, GuardUnderFaults, testing::ValuesIn(GuardRows()),
                         [](const auto& info) { return info.param.name; });

} // namespace
