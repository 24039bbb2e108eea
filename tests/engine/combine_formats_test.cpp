// SPDX-License-Identifier: MIT
// A combine run over sources of every compressed form and plain ones: the
// destination is the exact concatenation of their expansions, a damaged one
// is reported and skipped, progress counts every compressed byte, and a stop
// in the middle of any form's expansion leaves nothing behind.
#include "engine/run/combine.h"
#include "engine/run/run_observer.h"
#include "platform/core/cfile.h"
#include "platform/core/exceptions.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

CStringArray Sources(const std::vector<std::string>& paths) {
    CStringArray list;
    for (const auto& path : paths)
        list.Add(path.c_str());
    return list;
}

class Progress : public MessageBoxObserver {
public:
    void RunStarted(std::size_t, std::uint64_t totalBytes) override { total = totalBytes; }
    void StepStarted(std::size_t i, const CString&, Step s) override {
        index = i;
        step = s;
        stepBytes = 0;
    }
    void BytesDone(std::uint64_t bytes) override {
        done += bytes;
        stepBytes += bytes;
    }
    bool StopRequested() override {
        ++checks;
        return stopWhen && stopWhen(*this);
    }

    std::uint64_t total = 0, done = 0, stepBytes = 0;
    std::size_t index = 0;
    Step step = Step::appending;
    int checks = 0;
    std::function<bool(const Progress&)> stopWhen;
};

// GRIB messages of random-looking bytes that compress to several hundred
// kilobytes, so that each expansion takes many reads and pieces.
const std::string kA = GribMessage(400000, 11);
const std::string kB = GribMessage(300000, 12);
const std::string kC = GribMessage(250000, 13);

struct Form {
    const char* name; // of the source file
    std::string bytes;
    std::string expansion;
};

std::vector<Form> EveryForm() {
    return {
        {"a.grb.gz", GzipCompress(kA) + GzipCompress(kB), kA + kB},
        {"b.grb.xz", XzCompress(kB, 65536) + XzCompress(kC), kB + kC},
        {"c.grb.zst", ZstdCompress(kC) + ZstdCompress(kA) + ZstdCompress(kB), kC + kA + kB},
        {"d.grb.bz2", Bz2Compress(kA), kA},
        {"e.grb", kB, kB},
    };
}

TEST(CombineForms, JoinsTheExpansionsOfEveryFormAndSkipsTheDamaged) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    std::vector<std::string> paths;
    std::string expected;
    std::uint64_t total = 0;
    for (const Form& form : EveryForm()) {
        WriteFile(dir / form.name, form.bytes);
        paths.push_back(dir / form.name);
        expected += form.expansion;
        total += form.bytes.size();
    }
    // Damaged in the middle, each with an earlier copy that must stay.
    std::vector<std::string> damaged;
    for (const Form& form : EveryForm()) {
        std::string name = form.name;
        if (!name.ends_with(".grb")) {
            std::string bytes = form.bytes;
            bytes[bytes.size() / 2] ^= 0x55;
            name = "bad-" + name;
            WriteFile(dir / name, bytes);
            WriteFile(dir / name.substr(0, name.rfind('.')), "earlier copy");
            damaged.push_back(dir / name);
            paths.insert(paths.begin() + 2, dir / name);
            total += bytes.size();
        }
    }
    const std::string out = dir / "out.grb";
    Progress progress;
    Combine(Sources(paths), out.c_str(), &progress);

    std::vector<std::string> messages;
    for (auto it = damaged.rbegin(); it != damaged.rend(); ++it)
        messages.push_back("Could not expand compressed GRIB file " + *it + ".");
    EXPECT_EQ(recorder.texts(), messages);
    EXPECT_TRUE(ReadFile(out) == expected) << "the destination holds " << ReadFile(out).size()
                                           << " bytes, expected " << expected.size();
    for (const Form& form : EveryForm()) {
        if (std::string(form.name).ends_with(".grb"))
            continue;
        const std::string copy =
            std::string(form.name).substr(0, std::string(form.name).rfind('.'));
        EXPECT_TRUE(ReadFile(dir / copy) == form.expansion) << copy;
    }
    for (const std::string& bad : damaged)
        EXPECT_EQ(ReadFile(bad.substr(0, bad.rfind('.'))), "earlier copy");
    EXPECT_EQ(progress.total, total);
    EXPECT_LE(progress.done, progress.total);
    EXPECT_GE(progress.done, total - 4 * 300000) << "the damaged sources stop being read early";
}

TEST(CombineForms, RefusesADestinationThatIsAnExpandedCopy) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    WriteFile(dir / "a.grb.zst", ZstdCompress("A"));
    const std::string out = dir / "a.grb";
    EXPECT_THROW(CombineShown(Sources({dir / "a.grb.zst"}), out.c_str()), CUserException);
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"The output GRIB file " + out +
                                                         " is also one of the sources."});
}

// An expanded copy takes the lock every file of this program takes on the
// file it replaces: a copy that another open file holds (another run's
// destination, or the copy another run is reading) is in use, so the
// source is reported and skipped, and the file stays as it was.
TEST(CombineForms, AnExpansionOntoAFileHeldElsewhereIsSkippedInEveryForm) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<CFile>> holders;
    std::vector<std::string> messages;
    for (const Form& form : EveryForm()) {
        const std::string name = form.name;
        WriteFile(dir / name, form.bytes);
        paths.push_back(dir / name);
        if (name.ends_with(".grb"))
            continue;
        const std::string copy = dir / name.substr(0, name.rfind('.'));
        WriteFile(copy, "held by another run");
        holders.push_back(std::make_unique<CFile>());
        ASSERT_TRUE(holders.back()->Open(copy.c_str(), CFile::modeRead));
        messages.push_back("Could not expand compressed GRIB file " + dir / name + ".");
    }
    const std::string out = dir / "out.grb";

    CombineShown(Sources(paths), out.c_str());

    EXPECT_EQ(recorder.texts(), messages);
    EXPECT_TRUE(ReadFile(out) == EveryForm().back().expansion) << "only the plain source";
    for (const Form& form : EveryForm()) {
        const std::string name = form.name;
        if (!name.ends_with(".grb")) {
            EXPECT_EQ(ReadFile(dir / name.substr(0, name.rfind('.'))), "held by another run");
        }
    }
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 2 * EveryForm().size()) << "a file left behind";
}

// ---- A stop in the middle of each form's expansion ----------------------------

class StopInForm : public testing::TestWithParam<int> {};

TEST_P(StopInForm, LeavesTheEarlierCopyAndNoTemporaryFile) {
    const Form form = EveryForm()[static_cast<std::size_t>(GetParam())];
    ScopedTempDir dir;
    MessageRecorder recorder;
    WriteFile(dir / form.name, form.bytes);
    const std::string copy =
        dir / std::string(form.name).substr(0, std::string(form.name).rfind('.'));
    WriteFile(copy, "earlier copy");
    WriteFile(dir / "out.grb", "earlier result");
    const FolderSnapshot expected = TakeSnapshot(dir.path());
    const int descriptors = OpenDescriptorCount();

    Progress progress;
    progress.stopWhen = [](const Progress& p) {
        return p.step == RunObserver::Step::expanding && p.stepBytes > 100000;
    };
    EXPECT_THROW(Combine(Sources({dir / form.name}), (dir / "out.grb").c_str(), &progress),
                 CRunStopped);

    EXPECT_EQ(TakeSnapshot(dir.path()), expected);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
    EXPECT_TRUE(recorder.texts().empty());
}

// Named without making the forms, which takes a while: the names are
// listed before any test runs.
INSTANTIATE_TEST_SUITE_P(Forms, StopInForm, testing::Values(0, 1, 2), [](const auto& info) {
    return std::string(std::array{"gz", "xz", "zst"}.at(static_cast<std::size_t>(info.param)));
});

} // namespace
