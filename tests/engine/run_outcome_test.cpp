// SPDX-License-Identifier: MIT
// What a run tells its observer as values: one outcome a source, in order,
// before the next source begins; a refusal before the run ends with
// CUserException; and the words each value is shown with.
#include "engine/run/combine.h"
#include "platform/core/exceptions.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records the steps and what the run tells, as one list of events in order.
class TellingObserver : public RunObserver {
public:
    // Runs Combine with a TellingObserver that turns each step start, source outcome and refusal
    // into one string, so a whole run can be compared with an ordered list. The tests cover a mix
    // of sources whose outcomes are read, notOpened and notExpanded, a destination that cannot be
    // opened, and three refusals that end a run before any step starts. A last test checks the
    // text that OutcomeText, RefusalText and SourceNotOpenedText give each value.
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t index, const CString&, Step step) override {
        // Each event reads "expand" or "append" followed by the source's index.
        events.push_back((step == Step::expanding ? "expand " : "append ") + std::to_string(index));
    }
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return false; }
    void SourceDone(const SourceOutcome& outcome) override {
        // The path comes from the outcome, so for destinationNotOpened the event names the
        // destination rather than the source.
        events.push_back("done " + KindName(outcome.kind) + " " + outcome.path.str());
    }
    void RunRefused(const RunRefusal& refusal) override {
        // The refusal is kept whole for its fields, and an event also marks its place among the
        // steps.
        refusals.push_back(refusal);
        events.push_back("refused");
    }

    std::vector<std::string> events;
    std::vector<RunRefusal> refusals;

private:
    static std::string KindName(SourceOutcome::Kind kind) {
        switch (kind) {
        case SourceOutcome::Kind::read:
            return "read";
        case SourceOutcome::Kind::notOpened:
            return "notOpened";
        case SourceOutcome::Kind::destinationNotOpened:
            return "destinationNotOpened";
        case SourceOutcome::Kind::notExpanded:
            return "notExpanded";
        }
        // This is reached only for a value outside the four listed kinds.
        return "?";
    }
};

CStringArray Paths(const std::vector<std::string>& paths) {
    CStringArray list;
    for (const std::string& path : paths)
        list.Add(path.c_str());
    return list;
}

TEST(RunOutcome, EachSourceEndsWithItsOutcomeBeforeTheNextBegins) {
    ScopedTempDir dir;
    WriteFile(dir / "a.grb", GribText("a"));
    // Keeping only the first 20 bytes makes the expansion fail: the source gets an expand step and
    // notExpanded, but no append.
    WriteFile(dir / "broken.grb.bz2", Bz2Compress(GribText("b")).substr(0, 20));
    // Expanding this gives c.grb.gz, which holds plain GRIB text.
    WriteFile(dir / "c.grb.gz.bz2", Bz2Compress(GribText("c")));
    WriteFile(dir / "notes.txt", "no GRIB here");
    TellingObserver observer;
    JoinReport report;

    // missing.grb is never written, so it is reported as notOpened.
    Combine(Paths({dir / "a.grb", dir / "missing.grb", dir / "broken.grb.bz2", dir / "c.grb.gz.bz2",
                   dir / "notes.txt"}),
            (dir / "out.grb").c_str(), &observer, &report);

    const std::vector<std::string> expected{
        "append 0", "done read " + dir / "a.grb", "append 1",
        "done notOpened " + dir / "missing.grb", "expand 2",
        "done notExpanded " + dir / "broken.grb.bz2",
        // The copy is a plain source of its own: never expanded again.
        "expand 3", "append 3", "done read " + dir / "c.grb.gz.bz2", "append 4",
        "done read " + dir / "notes.txt"};
    EXPECT_EQ(observer.events, expected);
    // Only a and c add GRIB: the missing and broken sources add nothing, and notes.txt holds none.
    EXPECT_EQ(ReadFile(dir / "out.grb"), GribText("a") + GribText("c"));
    EXPECT_EQ(report.sources.size(), 3u) << "the sources read, GRIB or not";
}

TEST(RunOutcome, WithoutADestinationFileEverySourceSaysSo) {
    ScopedTempDir dir;
    WriteFile(dir / "a.grb", GribText("a"));
    // The folder does not exist, so the destination cannot be opened. The run still goes through
    // every source without throwing.
    const std::string out = dir / "no-such-folder/out.grb";
    TellingObserver observer;

    // The same source twice shows that the outcome is told once for each source, not once for each
    // distinct path.
    Combine(Paths({dir / "a.grb", dir / "a.grb"}), out.c_str(), &observer);

    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"append 0", "done destinationNotOpened " + out, "append 1",
                                        "done destinationNotOpened " + out}));
}

TEST(RunOutcome, ARefusalIsToldOnceAndEndsTheRunUntouched) {
    ScopedTempDir dir;
    WriteFile(dir / "a.grb", GribText("a"));
    WriteFile(dir / "a.grb.bz2", Bz2Compress(GribText("a")));
    fs::create_directory(dir / "folder.grb");
    const struct {
        const char* name;
        std::vector<std::string> sources;
        std::string destination;
        RunRefusal::Kind kind;
        // path is the file the refusal names. other is the file its copy would replace, and it
        // stays empty for the other two kinds.
        std::string path, other;
    } cases[] = {
        {"destination among the sources",
         {dir / "a.grb"},
         dir / "a.grb",
         RunRefusal::Kind::destinationAmongSources,
         dir / "a.grb",
         ""},
        {"copy over a source",
         {dir / "a.grb", dir / "a.grb.bz2"},
         dir / "out.grb",
         RunRefusal::Kind::copyWouldReplace,
         dir / "a.grb.bz2",
         dir / "a.grb"},
        {"destination a folder",
         {dir / "a.grb"},
         dir / "folder.grb",
         RunRefusal::Kind::destinationNotReplaced,
         dir / "folder.grb",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TellingObserver observer;
        // A list holding only "refused" shows that no step started before the refusal.
        EXPECT_THROW(Combine(Paths(c.sources), c.destination.c_str(), &observer), CUserException);
        ASSERT_EQ(observer.events, std::vector<std::string>{"refused"});
        EXPECT_EQ(observer.refusals[0].kind, c.kind);
        EXPECT_EQ(observer.refusals[0].path.str(), c.path);
        EXPECT_EQ(observer.refusals[0].other.str(), c.other);
        // out.grb is the destination in the second case, so the refusal comes before the
        // destination is created.
        EXPECT_FALSE(fs::exists(dir / "out.grb"));
    }
}

TEST(UserTexts, EachValueHasTheProgramsWords) {
    using O = SourceOutcome::Kind;
    using R = RunRefusal::Kind;
    // A read source has an empty text, so nothing is shown for it.
    EXPECT_EQ(OutcomeText({O::read, "/d/a.grb"}).str(), "");
    EXPECT_EQ(OutcomeText({O::notOpened, "/d/a.grb"}).str(),
              "Cound not open input GRIB file /d/a.grb.");
    EXPECT_EQ(OutcomeText({O::destinationNotOpened, "/d/out.grb"}).str(),
              "Could not open output GRIB file /d/out.grb.");
    EXPECT_EQ(OutcomeText({O::notExpanded, "/d/a.grb.xz"}).str(),
              "Could not expand compressed GRIB file /d/a.grb.xz.");
    // A refusal that names one path is given an empty other.
    EXPECT_EQ(RefusalText({R::destinationAmongSources, "/d/a.grb", {}}).str(),
              "The output GRIB file /d/a.grb is also one of the sources.");
    EXPECT_EQ(RefusalText({R::copyWouldReplace, "/d/a.grb.gz", "/d/a.grb"}).str(),
              "The plain copy of /d/a.grb.gz would replace /d/a.grb.");
    EXPECT_EQ(RefusalText({R::destinationNotReplaced, "/d/out.grb", {}}).str(),
              "Could not replace output GRIB file /d/out.grb.");
    // Names are shown as they are, "%" included.
    EXPECT_EQ(SourceNotOpenedText("/d/100%s.grb").str(),
              "Cound not open input GRIB file /d/100%s.grb.");
}

} // namespace
