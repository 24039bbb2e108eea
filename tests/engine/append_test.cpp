// SPDX-License-Identifier: MIT
#include "engine/run/append.h"
#include "platform/core/exceptions.h"
#include "tests/support/fault_injection.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunk = 32768;

struct SizeCase {
    const char* name;
    std::size_t first;
    std::size_t second;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class AppendSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(AppendSizes, DestinationIsTheExactConcatenation) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    const std::string a = dir / "a.grb", b = dir / "b.grib2", out = dir / "out.grb";
    WriteFile(a, GribMessage(c.first, 1));
    WriteFile(b, GribMessage(c.second, 2));
    MessageRecorder recorder;

    AppendShown(a.c_str(), out.c_str());
    AppendShown(b.c_str(), out.c_str());

    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), GribMessage(c.first, 1) + GribMessage(c.second, 2));
}

INSTANTIATE_TEST_SUITE_P(ChunkBoundaries, AppendSizes,
                         testing::Values(SizeCase{"SmallestMessages", 20, 20},
                                         SizeCase{"ExactlyOneChunk", kChunk, kChunk},
                                         SizeCase{"ExactlyThreeChunks", 3 * kChunk, 20},
                                         SizeCase{"OneByteEitherSideOfAChunk", kChunk - 1,
                                                  kChunk + 1},
                                         SizeCase{"OddSizes", 100003, 65537}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Append, KeepsWhatTheDestinationAlreadyHeld) {
    ScopedTempDir dir;
    const std::string src = dir / "a.grb", out = dir / "out.grb";
    WriteFile(src, GribText("new"));
    WriteFile(out, "GRIB-old-7777");
    AppendShown(src.c_str(), out.c_str());
    EXPECT_EQ(ReadFile(out), "GRIB-old-7777" + GribText("new"));
}

// What a file holds decides, not its name: a GRIB file named like notes is
// joined, a page named like GRIB is not, and neither says so in a box.
TEST(Append, JoinsWhatHoldsGribWhateverItsName) {
    ScopedTempDir dir;
    const std::string notes = dir / "notes.txt", page = dir / "page.grb", out = dir / "out.grb";
    WriteFile(notes, GribText("N"));
    WriteFile(page, "<html>Not Found</html>");
    MessageRecorder recorder;
    SourceFindings notesFindings, pageFindings;

    EXPECT_TRUE(AppendShown(page.c_str(), out.c_str(), &pageFindings));
    EXPECT_TRUE(AppendShown(notes.c_str(), out.c_str(), &notesFindings));

    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), GribText("N"));
    EXPECT_FALSE(pageFindings.joined);
    EXPECT_EQ(pageFindings.bytes, 0u);
    EXPECT_TRUE(notesFindings.joined);
    EXPECT_EQ(notesFindings.messages, 1u);
}

struct OpenFailureCase {
    const char* name;
    const char* source;      // inside the folder; "@" stands for the destination itself
    const char* destination; // inside the folder; "" for an empty path
    bool destinationCreatedEmpty;
    const char* message; // %s stands for the path as given
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AppendOpenFailures : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(AppendOpenFailures, ShowsTheMessageAndGoesOn) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    WriteFile(dir / "a.grb", GribText("A"));
    const std::string destination = *c.destination ? dir / c.destination : std::string();
    const std::string source = std::string(c.source) == "@" ? destination : dir / c.source;
    MessageRecorder recorder;

    ASSERT_NO_THROW(AppendShown(source.c_str(), destination.c_str()));

    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2,
                     expected.find("input") != std::string::npos ? source : destination);
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{expected});
    EXPECT_EQ(recorder.boxes()[0].type, static_cast<unsigned>(MB_ICONEXCLAMATION));
    // The output open creates a missing destination even when the input then fails.
    EXPECT_EQ(std::filesystem::is_regular_file(destination), c.destinationCreatedEmpty);
    if (c.destinationCreatedEmpty) {
        EXPECT_EQ(std::filesystem::file_size(destination), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendOpenFailures,
    testing::Values(OpenFailureCase{"EmptyDestination", "a.grb", "", false,
                                    "Could not open output GRIB file %s."},
                    OpenFailureCase{"DestinationFolderMissing", "a.grb", "none/out.grb", false,
                                    "Could not open output GRIB file %s."},
                    OpenFailureCase{"DestinationIsAFolder", "a.grb", ".", false,
                                    "Could not open output GRIB file %s."},
                    OpenFailureCase{"MissingSourceStillCreatesTheDestination", "Missing.GRB",
                                    "out.grb", true, "Cound not open input GRIB file %s."},
                    OpenFailureCase{"SourceIsTheDestinationItself", "@", "out.grb", true,
                                    "Cound not open input GRIB file %s."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Append, ReadErrorRaisesAndClosesBothFiles) {
    ScopedTempDir dir;
    const std::string source = dir / "a.grb", out = dir / "out.grb";
    WriteFile(source, GribText("A"));
    WriteFile(out, "kept");
    try {
        FaultInjector faults;
        faults.FailNth(SysCall::read, 0, EIO);
        AppendShown(source.c_str(), out.c_str());
        FAIL() << "no exception raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetErrorMessage().str(),
                  "A hardware I/O error was reported while accessing an unnamed file.");
    }
    EXPECT_EQ(ReadFile(out), "kept");
    // Both files were closed (and unlocked): they open again.
    MessageRecorder recorder;
    WriteFile(dir / "b.grb", GribText("more"));
    AppendShown((dir / "b.grb").c_str(), out.c_str());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), "kept" + GribText("more"));
}

// A source that another program rewrites while it is appended (a download
// started again over it) is read to where it now ends, or to the size it had
// when opened when it grew, never further. The message its end cut is left
// out, as a cut-short last message is, also when part of it was written
// already or a read ahead of it came back short; what it lost is counted.
struct ChangeCase {
    const char* name;
    SysCall call; // a chunk's read or a read ahead, before which the file is resized
    int nth;
    std::uint64_t newSize;
    int messagesKept; // of the source's three
    bool joined;
    bool changed;
    std::uint64_t leftOut;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class SourceChangedWhileRead : public testing::TestWithParam<ChangeCase> {};

TEST_P(SourceChangedWhileRead, LeavesOutTheMessageItsEndCut) {
    const ChangeCase& c = GetParam();
    ScopedTempDir dir;
    const std::string source = dir / "a.grb", out = dir / "out.grb";
    // Three messages of 40,000 bytes: the second spans the end of the second
    // 32 KiB chunk, and its end marker is read ahead with the second chunk.
    std::vector<std::string> messages;
    for (unsigned i = 0; i < 3; ++i)
        messages.push_back(GribMessage(40000, i + 1));
    WriteFile(source, messages[0] + messages[1] + messages[2]);
    WriteFile(out, "kept");
    MessageRecorder recorder;
    SourceFindings findings;
    {
        FaultInjector faults;
        faults.Inject(c.call, c.nth, Failure::Resized(c.newSize));
        ASSERT_TRUE(AppendShown(source.c_str(), out.c_str(), &findings));
        ASSERT_EQ(faults.Injected(), 1) << "the file was resized";
    }

    std::string expected = "kept";
    for (int i = 0; i < c.messagesKept; ++i)
        expected += messages[static_cast<std::size_t>(i)];
    EXPECT_TRUE(ReadFile(out) == expected) << "the destination holds " << ReadFile(out).size()
                                           << " bytes, expected " << expected.size();
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(findings.size, 120000u) << "the size when opened";
    EXPECT_EQ(findings.joined, c.joined);
    EXPECT_EQ(findings.changed, c.changed);
    EXPECT_EQ(findings.messages, static_cast<std::uint64_t>(c.messagesKept));
    EXPECT_EQ(findings.bytes, 40000u * static_cast<std::uint64_t>(c.messagesKept));
    EXPECT_EQ(findings.cutShortBytes, c.leftOut);
    EXPECT_EQ(findings.damaged, 0u) << "a cut taken for damage";
    EXPECT_TRUE(findings.damagedAt.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChangedWhileRead,
    testing::Values(
        ChangeCase{"CutWithinAMessagePartlyWritten", SysCall::read, 2, 70000, 1, true, true, 80000},
        ChangeCase{"CutWhereAMessageEnds", SysCall::read, 2, 80000, 2, true, true, 40000},
        ChangeCase{"EmptiedAfterTheFirstChunk", SysCall::read, 1, 0, 0, true, true, 120000},
        ChangeCase{"CutAsAMessageEndIsReadAhead", SysCall::pread, 1, 50000, 1, true, true, 80000},
        ChangeCase{"EmptiedBeforeTheFirstRead", SysCall::read, 0, 0, 0, false, true, 0},
        ChangeCase{"Grew", SysCall::read, 1, 200000, 3, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Append, FullDiskRaisesDiskFullNamingTheDestination) {
    ScopedTempDir dir;
    const std::string src = dir / "a.grb";
    WriteFile(src, GribMessage(1000));
    try {
        AppendShown(src.c_str(), "/dev/full");
        FAIL() << "no exception raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_EQ(e.GetErrorMessage().str(), "Disk full while accessing /dev/full.");
    }
}

TEST(Append, AppendsAfterADestinationOfMoreThanFourGiB) {
    ScopedTempDir dir;
    const std::string src = dir / "a.grb", out = dir / "big.grb";
    const std::uintmax_t bigSize = (std::uintmax_t{4} << 30) + 5;
    WriteFile(out, "");
    std::filesystem::resize_file(out, bigSize); // sparse: costs no disk
    const std::string message = GribText("x");
    WriteFile(src, message);

    AppendShown(src.c_str(), out.c_str());

    ASSERT_EQ(std::filesystem::file_size(out), bigSize + message.size());
    std::FILE* file = std::fopen(out.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(bigSize - 1), SEEK_SET), 0);
    std::string tail(message.size() + 1, ' ');
    EXPECT_EQ(std::fread(tail.data(), 1, tail.size(), file), tail.size());
    std::fclose(file);
    EXPECT_EQ(tail, std::string(1, '\0') + message);
}

} // namespace
