// SPDX-License-Identifier: MIT
// A combine run followed by an observer: what it is told, and a stop asked
// at each kind of point the run checks, which must leave the folder as a run
// that never began would, but for the expanded copies completed before it.
#include "engine/run/combine.h"
#include "engine/run/run_observer.h"
#include "platform/core/message_box.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

namespace fs = std::filesystem;

using Step = RunObserver::Step;

// Runs Combine over a folder of six sources with a RecordingObserver and checks what the observer
// hears: the steps in order, the byte totals announced before and during the run, the bytes of the
// expanded copies, and how often a stop is checked. Scene builds the folder and the byte counts
// expected of it. RecordingObserver keeps every call in its fields and answers StopRequested from
// a flag or a predicate. The StopAsked cases stop the run at an append, between sources, inside
// two expansions and while a message box is open, then compare the folder, the open descriptor
// count and the number of messages with what each point allows.
std::string RandomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes, and so the same compressed sizes, on every run.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Six sources: plain, skipped (not GRIB), compressed with an earlier copy at
// its target, compressed (several reads of the source), missing, plain.
struct Scene {
    // The order of the calls is the order of the sources, indices 0 to 5. gone.grb goes into
    // sources only, so it adds to no byte count. b.grb and out.grb are written outside Add, so
    // they are neither sources nor counted.
    explicit Scene(const ScopedTempDir& dir) {
        Add(dir / "a.grb", GribMessage(70000, 1));
        Add(dir / "notes.txt", "not joined");
        Add(dir / "b.grb.bz2", Bz2Compress(bPlain));
        // This earlier content is what the expansion of b.grb.bz2 replaces, and a stopped
        // expansion must leave it in place.
        WriteFile(dir / "b.grb", "an earlier expansion");
        Add(dir / "c.grb.bz2", Bz2Compress(cPlain, 1));
        sources.Add((dir / "gone.grb").c_str());
        Add(dir / "d.grb", GribMessage(40000, 4));
        destination = dir / "out.grb";
        // After any stop the snapshot must still hold this earlier result.
        WriteFile(destination, "an earlier result");
    }
    void Add(const std::string& path, const std::string& bytes) {
        WriteFile(path, bytes);
        sources.Add(path.c_str());
        // Every other source is read for its content, GRIB or not.
        if (path.ends_with("bz2"))
            compressedBytes += bytes.size();
        else
            plainBytes += bytes.size();
        // Compressed sources count by their size on disk, not by their expanded size. totalBytes
        // is therefore what the run reads from the picked paths, while the copies' bytes are
        // followed separately through BytesExpanded and CopyBytesAppended.
        totalBytes = compressedBytes + plainBytes;
    }

    // Default member initializers run before the constructor body, so bPlain and cPlain already
    // hold their content when the body compresses them.
    const std::string bPlain = GribMessage(50000, 2);
    const std::string cPlain = GribAround(RandomBytes(300000, 3));
    CStringArray sources;
    std::string destination;
    std::uint64_t compressedBytes = 0;
    std::uint64_t plainBytes = 0;
    std::uint64_t totalBytes = 0;
};

// Records what the run says and asks `stopWhen` at every check.
class RecordingObserver : public MessageBoxObserver {
public:
    // The defaulted == lets the test compare a whole recorded list with an expected one.
    struct Event {
        std::size_t index;
        Step step;
        bool operator==(const Event&) const = default;
    };

    void RunStarted(std::size_t sourceCount, std::uint64_t totalBytes) override {
        started = true;
        count = sourceCount;
        total = totalBytes;
    }
    void StepStarted(std::size_t index, const CString&, Step step) override {
        steps.push_back({index, step});
        // Resetting stepBytes at each step start lets the stop predicates measure only the current
        // step.
        stepBytes = 0;
    }
    void BytesDone(std::uint64_t bytes) override {
        // Each report must be nonzero. The running sum must never pass the announced total, which
        // catches a byte reported twice.
        EXPECT_GT(bytes, 0u);
        done += bytes;
        stepBytes += bytes;
        EXPECT_LE(done, total);
    }
    void WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes) override {
        // WorkAhead must arrive before RunStarted, which is the only place that sets started.
        EXPECT_FALSE(started) << "told before the run starts";
        aheadCompressed = compressedBytes;
        aheadPlain = plainBytes;
    }
    void BytesExpanded(std::uint64_t bytes) override {
        // Expanded bytes may come only while the latest step is an expansion, and appended copy
        // bytes only while it is an append.
        EXPECT_TRUE(!steps.empty() && steps.back().step == Step::expanding);
        expanded += bytes;
    }
    void CopyBytesAppended(std::uint64_t bytes) override {
        EXPECT_TRUE(!steps.empty() && steps.back().step == Step::appending);
        copiesAppended += bytes;
    }
    bool StopRequested() override {
        ++checks;
        // stop is set by the message handler and stopWhen by a stop case; either one being true
        // asks the run to stop.
        return stop || (stopWhen && stopWhen(*this));
    }

    bool started = false;
    std::size_t count = 0;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t stepBytes = 0;
    std::uint64_t aheadCompressed = 0;
    std::uint64_t aheadPlain = 0;
    std::uint64_t expanded = 0;
    std::uint64_t copiesAppended = 0;
    int checks = 0;
    bool stop = false;
    std::vector<Event> steps;
    std::function<bool(const RecordingObserver&)> stopWhen;

    bool In(std::size_t index, Step step) const {
        // Only the latest step counts, so a predicate turns false again once the run moves to the
        // next step.
        return !steps.empty() && steps.back() == Event{index, step};
    }
};

TEST(RunObserver, IsToldEverySourceInOrderAndEveryByteRead) {
    ScopedTempDir dir;
    const Scene scene(dir);
    RecordingObserver observer;
    std::vector<std::string> messages;
    // Answering IDOK lets the run go on past the missing source, as the steps list expects. The
    // previous handler is put back right after the run.
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const CString& text, unsigned) {
        messages.push_back(text.str());
        return IDOK;
    });
    Combine(scene.sources, scene.destination.c_str(), &observer);
    SetMessageBoxHandler(previous);

    using E = RecordingObserver::Event;
    // notes.txt is appended although it is not GRIB. Sources 2 and 3 get an expansion and then an
    // append of their copy. The missing source 4 still gets its append step.
    EXPECT_EQ(observer.steps, (std::vector<E>{{0, Step::appending},
                                              {1, Step::appending},
                                              {2, Step::expanding},
                                              {2, Step::appending},
                                              {3, Step::expanding},
                                              {3, Step::appending},
                                              {4, Step::appending},
                                              {5, Step::appending}}));
    EXPECT_EQ(observer.count, 6u);
    EXPECT_EQ(observer.total, scene.totalBytes);
    EXPECT_EQ(observer.done, scene.totalBytes) << "every byte to read was reported once";
    EXPECT_EQ(observer.aheadCompressed, scene.compressedBytes);
    EXPECT_EQ(observer.aheadPlain, scene.plainBytes);
    // The copies are the expansions of b.grb.bz2 and c.grb.bz2, so their bytes are bPlain plus
    // cPlain.
    const std::uint64_t copies = scene.bPlain.size() + scene.cPlain.size();
    EXPECT_EQ(observer.expanded, copies) << "every expanded byte, as written";
    EXPECT_EQ(observer.copiesAppended, copies) << "every byte of the copies, as appended";
    EXPECT_GT(observer.checks, 10) << "asked at every chunk and piece";
    EXPECT_EQ(messages.size(), 1u) << "the missing source";
}

// Every form's expansion tells the bytes of the copy it writes, which the
// progress window needs to count the copy's append by its size.
TEST(RunObserver, IsToldTheCopyOfEveryFormAsItIsWritten) {
    ScopedTempDir dir;
    const std::string plain = GribAround(RandomBytes(200000, 5));
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a.grb.gz", GzipCompress(plain)},      {"b.grb.xz", XzCompress(plain)},
        {"c.grb.xz", XzCompress(plain, 65536)}, {"d.grb.zst", ZstdCompress(plain)},
        {"e.grb.bz2", Bz2Compress(plain)},
    };
    // Each form runs alone, into its own destination and with a fresh observer, so the counts of
    // one form never mix with another's.
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, bytes);
        CStringArray list;
        list.Add((dir / name).c_str());
        RecordingObserver observer;
        Combine(list, (dir / ("out-" + name)).c_str(), &observer);
        EXPECT_EQ(observer.expanded, plain.size());
        EXPECT_EQ(observer.copiesAppended, plain.size());
    }
}

// ---- A stop at each kind of point --------------------------------------------

struct StopCase {
    const char* name;
    std::function<bool(const RecordingObserver&)> stopWhen; // null: while a message is answered
    bool bExpanded;                                         // b.grb holds the expansion
    // c.grb holds the expansion of c.grb.bz2. Only a stop that comes after source 3 has finished
    // leaves it there.
    bool cExpanded;
};

// gtest prints a failing case through this, by its name rather than by its bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopAsked : public testing::TestWithParam<StopCase> {};

TEST_P(StopAsked, KeepsTheOldDestinationAndLeavesOnlyCompletedCopies) {
    const StopCase& c = GetParam();
    ScopedTempDir dir;
    const Scene scene(dir);
    // The expected folder starts as it was before the run. Only the copies that a case completes
    // are added, as "file " followed by their content.
    FolderSnapshot expected = TakeSnapshot(dir.path());
    if (c.bExpanded)
        expected["b.grb"] = "file " + scene.bPlain;
    if (c.cExpanded)
        expected["c.grb"] = "file " + scene.cPlain;
    // The same count after the run means every file opened by the run was closed when the stop
    // unwound it.
    const int descriptors = OpenDescriptorCount();

    RecordingObserver observer;
    observer.stopWhen = c.stopWhen;
    int messages = 0;
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const CString&, unsigned) {
        ++messages;
        // For the predicate cases stopWhen is set, so this keeps stop false.
        observer.stop = !c.stopWhen; // the stop is asked while the box is open
        return IDOK;
    });
    EXPECT_THROW(Combine(scene.sources, scene.destination.c_str(), &observer), CRunStopped);
    SetMessageBoxHandler(previous);

    EXPECT_EQ(TakeSnapshot(dir.path()), expected);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
    // Only the message case reaches source 4, the missing one, so only it sees a message.
    EXPECT_EQ(messages, c.cExpanded ? 1 : 0);
}

// The name generator gives each instance its case name.
INSTANTIATE_TEST_SUITE_P(
    Points, StopAsked,
    testing::Values(StopCase{"DuringAnAppend",
                             [](const RecordingObserver& o) {
                                 // Requiring at least 32768 bytes of a.grb already reported puts
                                 // the stop inside the append, not at its start.
                                 return o.In(0, Step::appending) && o.stepBytes >= 32768;
                             },
                             false, false},
                    StopCase{"BetweenSources",
                             [](const RecordingObserver& o) { return o.In(1, Step::appending); },
                             false, false},
                    StopCase{"DuringAnExpansionOverAnEarlierCopy",
                             [](const RecordingObserver& o) {
                                 // b.grb must keep its earlier content, so an unfinished expansion
                                 // may not replace the file at its target.
                                 return o.In(2, Step::expanding) && o.stepBytes > 0;
                             },
                             false, false},
                    StopCase{"DuringAnExpansion",
                             [](const RecordingObserver& o) {
                                 // The copy of source 2 was completed before source 3 began, so it
                                 // stays, and the partial c.grb must not appear.
                                 return o.In(3, Step::expanding) && o.stepBytes > 0;
                             },
                             true, false},
                    StopCase{"WhileAMessageIsAnswered", nullptr, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
