// SPDX-License-Identifier: MIT
// When an expanded copy is flushed to disk: before it replaces an earlier
// file at its place, and not at all where nothing stood, where its write-back
// is only started; and what a failure at either point leaves and reports.
// Each case is run for a bzip2 and a gzip source, whose expanders put their
// copies in place each in its own way.
#include "engine/run/combine.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Form {
    const char* ending;
    std::string (*compress)(const std::string& plain);
};

void PrintTo(const Form& form, std::ostream* out) {
    *out << form.ending;
}

const Form kForms[] = {
    {".bz2", [](const std::string& plain) { return Bz2Compress(plain); }},
    {".gz", [](const std::string& plain) { return GzipCompress(plain); }},
};

const std::string kEarlierCopy = "the copy an earlier run left";

// A compressed source and a plain one in one folder, joined into a
// destination in another, so that every call on a file of the folder is made
// for the source or its copy.
struct Scene {
    Scene(const Form& form, bool earlierCopy)
        : folder(dir.path().string() + "/"), source(dir / ("a.grb" + std::string(form.ending))),
          copy(dir / "a.grb"), plain(dir / "b.grb"), destination(elsewhere / "out.grb") {
        WriteFile(source, form.compress(copyBytes));
        WriteFile(plain, plainBytes);
        if (earlierCopy)
            WriteFile(copy, kEarlierCopy);
        sources.Add(source.c_str());
        sources.Add(plain.c_str());
    }
    // A file of the folder: the source, the copy, or the copy's file while
    // it has no name (known by the folder) or its hidden name.
    bool InFolder(const CallRecord& call) const { return call.path.starts_with(folder); }

    ScopedTempDir dir, elsewhere;
    const std::string copyBytes = GribMessage(50000, 1);
    const std::string plainBytes = GribMessage(3000, 2);
    std::string folder, source, copy, plain, destination;
    CStringArray sources;
};

using CallTest = std::function<bool(const CallRecord& call)>;

// Where in `calls` the first call that passes `test` lies; -1 for none.
int IndexOf(const std::vector<CallRecord>& calls, const CallTest& test) {
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (test(calls[i]))
            return static_cast<int>(i);
    return -1;
}

// The calls of a run without faults, which expands and joins as it should.
std::vector<CallRecord> RecordedRun(const Scene& scene) {
    MessageRecorder recorder;
    FaultInjector faults;
    CombineShown(scene.sources, scene.destination.c_str());
    EXPECT_TRUE(recorder.texts().empty());
    EXPECT_TRUE(ReadFile(scene.copy) == scene.copyBytes);
    return faults.calls();
}

bool IsFlush(const CallRecord& call) {
    return call.call == SysCall::fsync || call.call == SysCall::fdatasync;
}

class CopyFlush : public testing::TestWithParam<Form> {};

TEST_P(CopyFlush, ACopyOverAnEarlierFileIsOnDiskBeforeItReplacesIt) {
    const Scene scene(GetParam(), true);
    const auto calls = RecordedRun(scene);
    const int flushed = IndexOf(
        calls, [&](const CallRecord& call) { return IsFlush(call) && scene.InFolder(call); });
    const int renamed = IndexOf(calls, [&](const CallRecord& call) {
        return call.call == SysCall::rename && scene.InFolder(call);
    });
    ASSERT_GE(flushed, 0) << "the copy was never flushed";
    ASSERT_GE(renamed, 0) << "the copy never replaced the earlier file";
    EXPECT_LT(flushed, renamed);
}

TEST_P(CopyFlush, ACopyWhereNothingStoodIsPlacedWithItsWriteBackStartedAndNoFlush) {
    const Scene scene(GetParam(), false);
    const auto calls = RecordedRun(scene);
    const auto first = [&](SysCall kind) {
        return IndexOf(calls, [&](const CallRecord& call) {
            return call.call == kind && scene.InFolder(call) && call.path != scene.source;
        });
    };
    const int placed = IndexOf(calls, [&](const CallRecord& call) {
        return call.call == SysCall::linkat && call.path == scene.copy;
    });
    ASSERT_GE(placed, 0) << "the copy was not linked into place";
    ASSERT_GE(first(SysCall::sync_file_range), 0) << "the copy's write-back was never started";
    EXPECT_LT(first(SysCall::sync_file_range), placed);
    EXPECT_LT(first(SysCall::close), placed) << "placed while still open";
    EXPECT_EQ(
        IndexOf(calls,
                [&](const CallRecord& call) { return IsFlush(call) && scene.InFolder(call); }),
        -1)
        << "the copy was flushed";
}

// A failure as the copy is flushed or put in place: the source is reported
// as one that could not be expanded and left out, whatever stood at the
// copy's place stays as it was, and nothing else is left behind.
struct Failing {
    const char* name;
    bool earlierCopy;
    SysCall call;
    std::function<bool(const Scene& scene, const CallRecord& call)> which;
};

void PrintTo(const Failing& failing, std::ostream* out) {
    *out << failing.name;
}

const Failing kFailures[] = {
    {"FlushOverEarlierCopy", true, SysCall::fsync,
     [](const Scene& scene, const CallRecord& call) { return scene.InFolder(call); }},
    {"RenameOverEarlierCopy", true, SysCall::rename,
     [](const Scene& scene, const CallRecord& call) { return scene.InFolder(call); }},
    {"CloseWhereNothingStood", false, SysCall::close,
     [](const Scene&, const CallRecord& call) { return call.path.ends_with(".part"); }},
    {"PlaceWhereNothingStood", false, SysCall::linkat,
     [](const Scene& scene, const CallRecord& call) { return call.path == scene.copy; }},
};

class CopyFlushFailure : public testing::TestWithParam<std::tuple<Form, Failing>> {};

TEST_P(CopyFlushFailure, LeavesWhatStoodAndIsReportedAsAnExpansionFailure) {
    const auto& [form, failing] = GetParam();
    // The call to fail, found in a run without faults by what it is made on.
    int nth = -1;
    {
        const Scene scene(form, failing.earlierCopy);
        for (const auto& call : RecordedRun(scene))
            if (nth < 0 && call.call == failing.call && failing.which(scene, call))
                nth = call.nth;
    }
    ASSERT_GE(nth, 0) << "the run makes no such call";

    Scene scene(form, failing.earlierCopy);
    const FolderSnapshot before = TakeSnapshot(scene.dir.path());
    const int descriptors = OpenDescriptorCount();
    MessageRecorder recorder;
    {
        FaultInjector faults;
        faults.FailNth(failing.call, nth, EIO);
        CombineShown(scene.sources, scene.destination.c_str());
        EXPECT_EQ(faults.Injected(), 1);
    }
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"Could not expand compressed GRIB file " +
                                                         scene.source + "."});
    EXPECT_TRUE(TakeSnapshot(scene.dir.path()) == before) << "the folder changed";
    EXPECT_TRUE(ReadFile(scene.destination) == scene.plainBytes);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Forms, CopyFlush, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.ending + 1); });

INSTANTIATE_TEST_SUITE_P(Forms, CopyFlushFailure,
                         testing::Combine(testing::ValuesIn(kForms), testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).ending + 1) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
