// SPDX-License-Identifier: MIT
// Joins of small crafted sources: which sources are joined, what of them, and
// what the run's report says, byte for byte and line for line.
#include "engine/grib/join_report.h"
#include "engine/grib/message_fingerprints.h"
#include "engine/run/combine.h"
#include "tests/support/fault_injection.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"
#include "ui/texts/report_texts.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string kEdition1 = GribMessage(100, 1, 1);
const std::string kEdition2 = GribMessage(200, 2, 2);
const std::string kOther2 = GribMessage(300, 3, 2);
// Twenty small messages, each unlike the others: more than the hasher looks
// up at once.
const std::string kTwentyMessages = [] {
    std::string messages;
    for (int i = 0; i < 20; ++i)
        messages += GribMessage(50 + i, 40 + i, 2);
    return messages;
}();

std::string Octets(std::uint64_t value, int count) {
    std::string bytes;
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// An edition-1 message of `size` octets (8 to 16 MiB) as the encoders of
// large messages write it: the length in units of 120 octets with the top
// bit set, and the rounding in section 4's length.
std::string LargeEdition1(std::uint64_t size) {
    const std::uint64_t units = (size - 4 + 119) / 120;
    const std::uint64_t rounding = units * 120 + 4 - size;
    std::string message = "GRIB" + Octets(0x800000 | units, 3) + "\x01";
    // Section 1: 28 octets, its octet 8 saying that section 2 follows.
    std::string section1 = Octets(28, 3) + std::string(4, '\0') + "\x80" + std::string(20, '\0');
    std::string section2 = Octets(32, 3) + std::string(29, '\0');
    message += section1 + section2 + Octets(rounding, 3);
    message += PatternBytes(size - message.size() - 4, 9);
    return message + "7777";
}

// The same size written plainly: 24 bits with the top bit set are its
// length, and section 4 is as long as it is.
std::string PlainEdition1Above8MiB(std::uint64_t size) {
    std::string message = "GRIB" + Octets(size, 3) + "\x01";
    message += Octets(28, 3) + std::string(25, '\0');
    message += Octets(size - message.size() - 4, 3);
    message += PatternBytes(size - message.size() - 4, 10);
    return message + "7777";
}

// `message` with its length field changed to `length`.
std::string WithLength(std::string message, std::uint64_t length) {
    if (message[7] == 2)
        message.replace(8, 8, Octets(length, 8));
    else
        message.replace(4, 3, Octets(length, 3));
    return message;
}

struct Source {
    std::string name;
    std::string bytes;
    bool compressed = false;
};

struct JoinCase {
    const char* name;
    std::vector<Source> sources;
    std::string joined;
    // The report, one line a finding; "@/" stands for the folder. A source's
    // name may hold a folder, made as the source is written.
    std::vector<std::string> report;
};

void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << c.name;
}

// Joins the case's sources and checks the destination and the report.
void ExpectJoin(const JoinCase& c) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    CStringArray sources;
    for (const Source& source : c.sources) {
        std::filesystem::create_directories(std::filesystem::path(dir / source.name).parent_path());
        WriteFile(dir / source.name, source.compressed ? Bz2Compress(source.bytes) : source.bytes);
        sources.Add((dir / source.name).c_str());
    }
    const std::string out = dir / "out.grb";
    JoinReport report;

    CombineShown(sources, out.c_str(), &report);

    EXPECT_TRUE(recorder.boxes().empty()) << testing::PrintToString(recorder.texts());
    // A run that joined no file leaves no destination, as one whose sources
    // were all skipped.
    if (report.filesJoined == 0) {
        EXPECT_TRUE(c.joined.empty());
        EXPECT_FALSE(std::filesystem::exists(out))
            << "a run that joined nothing left a destination";
    } else {
        EXPECT_TRUE(ReadFile(out) == c.joined) << "the destination holds " << ReadFile(out).size()
                                               << " bytes, expected " << c.joined.size();
    }
    std::vector<std::string> expected;
    for (std::string line : c.report) {
        for (auto at = line.find("@/"); at != std::string::npos; at = line.find("@/", at))
            line.replace(at, 2, dir.path().string() + "/");
        expected.push_back(line);
    }
    EXPECT_EQ(ReportLines(report, true), expected);
    EXPECT_EQ(report.HasFindings(), expected.size() > 1);
}

class CraftedSources : public testing::TestWithParam<JoinCase> {};

TEST_P(CraftedSources, JoinExactlyTheCompleteMessagesAndReportEachProblem) {
    ExpectJoin(GetParam());
}

// Messages beyond 8 MiB, made when their test runs rather than when the
// tests are listed.
struct LargeCase {
    const char* name;
    JoinCase (*make)();
};

void PrintTo(const LargeCase& c, std::ostream* out) {
    *out << c.name;
}

class LargeEditionOne : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeEditionOne, IsFramedAsLargeMessagesAreWritten) {
    ExpectJoin(GetParam().make());
}

const std::string kHtml = "<html><head><title>404 Not Found</title></head>"
                          "<body><h1>Not Found</h1></body></html>\n";
const std::string kWmoHeading = "\x01\r\r\n123\r\r\nHTXA50 KWBC 121200\r\r\n";
const std::string kWmoTrailer = "\r\r\n\x03";

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedSources,
    testing::Values(
        JoinCase{"EditionsOneAndTwo",
                 {{"a.grb", kEdition1}, {"b.grb2", kEdition2}},
                 kEdition1 + kEdition2,
                 {"Joined 2 files: 2 messages, 300 bytes."}},
        JoinCase{"PaddingAndStrayGribBetweenMessages",
                 {{"a.grb", std::string(7, '\0') + kEdition1 + std::string(4, '\0') + "GRIB\x03" +
                                kEdition2 + "GRI"}},
                 std::string(7, '\0') + kEdition1 + std::string(4, '\0') + "GRIB\x03" + kEdition2 +
                     "GRI",
                 {"Joined 1 file: 2 messages, 319 bytes."}},
        JoinCase{"WmoEnvelopes",
                 {{"a.grb",
                   kWmoHeading + kEdition2 + kWmoTrailer + kWmoHeading + kOther2 + kWmoTrailer}},
                 kWmoHeading + kEdition2 + kWmoTrailer + kWmoHeading + kOther2 + kWmoTrailer,
                 {"Joined 1 file: 2 messages, 570 bytes."}},
        JoinCase{"GribFileNamedWithoutGrb",
                 {{"gfs.t00z.pgrb2.0p25.f000", kEdition2}},
                 kEdition2,
                 {"Joined 1 file: 1 message, 200 bytes."}},
        JoinCase{"HtmlPageNamedGrb",
                 {{"a.grb", kEdition1}, {"b.grb", kHtml}, {"c.grb", kEdition2}},
                 kEdition1 + kEdition2,
                 {"Joined 2 files: 2 messages, 300 bytes.",
                  "@/b.grb: not joined: no GRIB message begins in its first 64 KiB"}},
        JoinCase{"EmptyGrbAndATextFile",
                 {{"a.grb", ""}, {"notes.txt", "notes"}, {"c.grb", kEdition2}},
                 kEdition2,
                 {"Joined 1 file: 1 message, 200 bytes.", "@/a.grb: not joined: the file is empty",
                  "@/notes.txt: passed over: not a GRIB file (no GRIB message begins in its "
                  "first 64 KiB)"}},
        JoinCase{"OnlyEditionThree",
                 {{"a.grb", std::string("GRIB\0\0\0\x03", 8) + PatternBytes(100)}},
                 "",
                 {"Joined 0 files: 0 messages, 0 bytes.",
                  "@/a.grb: not joined: no GRIB message begins in its first 64 KiB"}},
        JoinCase{"FirstMessageWithinTheFirst64KiB",
                 {{"a.grb", std::string(65535, ' ') + kEdition2}},
                 std::string(65535, ' ') + kEdition2,
                 {"Joined 1 file: 1 message, 65,735 bytes."}},
        JoinCase{"FirstMessageBeyondTheFirst64KiB",
                 {{"a.grb", std::string(65536, ' ') + kEdition2}},
                 "",
                 {"Joined 0 files: 0 messages, 0 bytes.",
                  "@/a.grb: not joined: no GRIB message begins in its first 64 KiB"}},
        JoinCase{"CutShortLastMessage",
                 {{"a.grb", kEdition1 + kEdition2.substr(0, 150)}, {"b.grb", kOther2}},
                 kEdition1 + kOther2,
                 {"Joined 2 files: 2 messages, 400 bytes.",
                  "@/a.grb: left out the last message, cut short: 150 bytes left out"}},
        JoinCase{"CutShortInItsHead",
                 {{"a.grb", kEdition1 + kEdition2.substr(0, 10)}},
                 kEdition1,
                 {"Joined 1 file: 1 message, 100 bytes.",
                  "@/a.grb: left out the last message, cut short: 10 bytes left out"}},
        JoinCase{"NothingButACutShortMessage",
                 {{"a.grb", kOther2.substr(0, 100)}},
                 "",
                 {"Joined 0 files: 0 messages, 0 bytes.",
                  "@/a.grb: left out the last message, cut short: 100 bytes left out"}},
        // A source of which nothing was joined is not counted among the files.
        JoinCase{"OneSourceGaveNothing",
                 {{"a.grb", kEdition1}, {"b.grb", kOther2.substr(0, 100)}, {"c.grb", kEdition2}},
                 kEdition1 + kEdition2,
                 {"Joined 2 files: 2 messages, 300 bytes.",
                  "@/b.grb: left out the last message, cut short: 100 bytes left out"}},
        JoinCase{"DamagedLengthInTheMiddle",
                 {{"a.grb", kEdition1 + WithLength(kEdition2, 250) + kOther2}},
                 kEdition1 + WithLength(kEdition2, 250) + kOther2,
                 {"Joined 1 file: 2 messages, 600 bytes.",
                  "@/a.grb: 1 damaged message at offset 100, joined as it is"}},
        JoinCase{
            "LengthBeyondTheFileWithAMessageAfterIt",
            {{"a.grb", WithLength(kEdition2, 1'000'000) + kEdition1 + WithLength(kOther2, 299)}},
            WithLength(kEdition2, 1'000'000) + kEdition1 + WithLength(kOther2, 299),
            {"Joined 1 file: 1 message, 600 bytes.",
             "@/a.grb: 2 damaged messages at offsets 0 and 300, joined as they are"}},
        JoinCase{"RepeatedMessages",
                 {{"a.grb", kEdition2}, {"b.grb", kEdition1 + kEdition2 + kEdition2}},
                 kEdition2 + kEdition1 + kEdition2 + kEdition2,
                 {"Joined 2 files: 4 messages, 700 bytes.",
                  "@/b.grb: 2 repeated messages, joined all the same (first in a.grb)"}},
        JoinCase{"ManyRepeatedMessages",
                 {{"a.grb", kTwentyMessages + GribMessage(50, 40, 2)}, {"b.grb", kTwentyMessages}},
                 kTwentyMessages + GribMessage(50, 40, 2) + kTwentyMessages,
                 {"Joined 2 files: 41 messages, 2,430 bytes.",
                  "@/a.grb: 1 repeated message, joined all the same (first in this file)",
                  "@/b.grb: 20 repeated messages, joined all the same (first in a.grb)"}},
        // The first copies lie in two earlier files: the earlier is named.
        JoinCase{"RepeatsOfTwoFiles",
                 {{"a.grb", kEdition1}, {"b.grb", kEdition2}, {"c.grb", kEdition2 + kEdition1}},
                 kEdition1 + kEdition2 + kEdition2 + kEdition1,
                 {"Joined 3 files: 4 messages, 600 bytes.",
                  "@/c.grb: 2 repeated messages, joined all the same (first in a.grb and 1 "
                  "other file)"}},
        // A first copy in another folder is named by its path.
        JoinCase{"RepeatOfAFileInAnotherFolder",
                 {{"old/a.grb", kEdition2}, {"new/a.grb", kEdition2}},
                 kEdition2 + kEdition2,
                 {"Joined 2 files: 2 messages, 400 bytes.",
                  "@/new/a.grb: 1 repeated message, joined all the same (first in @/old/a.grb)"}},
        // Control characters in names are escaped: each finding stays one
        // line, and the name shows what it holds.
        JoinCase{"ControlCharactersInNames",
                 {{"a\nb.grb", kEdition2},
                  {"tab\there\x1b[31m.grb", kEdition2 + kOther2.substr(0, 30)},
                  {"c\u0085\u2028\x7f.grb", "no GRIB"}},
                 kEdition2 + kEdition2,
                 {"Joined 2 files: 2 messages, 400 bytes.",
                  "@/tab\\there\\x1b[31m.grb: left out the last message, cut short: 30 bytes "
                  "left out",
                  "@/tab\\there\\x1b[31m.grb: 1 repeated message, joined all the same (first "
                  "in a\\nb.grb)",
                  "@/c\\u0085\\u2028\\x7f.grb: not joined: no GRIB message begins in its "
                  "first 64 KiB"}},
        // The first copy crosses the end of the first 32 KiB chunk, the
        // second lies whole in the next: how the chunks cut a message must not
        // change its hash.
        JoinCase{"RepeatedAcrossAChunkBoundary",
                 {{"a.grb", std::string(32700, '\0') + kEdition2 + kEdition2}},
                 std::string(32700, '\0') + kEdition2 + kEdition2,
                 {"Joined 1 file: 2 messages, 33,100 bytes.",
                  "@/a.grb: 1 repeated message, joined all the same (first in this file)"}},
        JoinCase{"CompressedCutShortSource",
                 {{"c.grb.bz2", kEdition2 + kEdition1.substr(0, 50), true}},
                 kEdition2,
                 {"Joined 1 file: 1 message, 200 bytes.",
                  "@/c.grb.bz2: left out the last message, cut short: 50 bytes left out"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Table, LargeEditionOne,
    testing::Values(
        LargeCase{"TwoMessagesTheFirstLarge",
                  [] {
                      const std::string large = LargeEdition1(9'000'037);
                      return JoinCase{"",
                                      {{"big.grb", large + kEdition2}},
                                      large + kEdition2,
                                      {"Joined 1 file: 2 messages, 9,000,237 bytes."}};
                  }},
        LargeCase{"Above8MiBWithAPlainLength",
                  [] {
                      const std::string plain = PlainEdition1Above8MiB(8'400'000);
                      return JoinCase{"",
                                      {{"big.grb", plain + kEdition1}},
                                      plain + kEdition1,
                                      {"Joined 1 file: 2 messages, 8,400,100 bytes."}};
                  }},
        LargeCase{"LargeMessageCutShort",
                  [] {
                      return JoinCase{
                          "",
                          {{"big.grb", kEdition2 + LargeEdition1(9'000'037).substr(0, 5'000'000)}},
                          kEdition2,
                          {"Joined 1 file: 1 message, 200 bytes.",
                           "@/big.grb: left out the last message, cut short: 5,000,000 bytes "
                           "left out"}};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A source that shrinks while it is read, as when a download starts again
// over it: the report says so, and a source of which nothing was joined is
// not counted among the files.
TEST(ChangedSource, IsReportedAndWhatItCutLeftOut) {
    struct Case {
        const char* name;
        std::uint64_t newSize;
        std::vector<std::string> report;
    };
    const std::string first = GribMessage(40000, 1), second = GribMessage(40000, 2);
    for (const Case& c : {Case{"cut in its second message",
                               70000,
                               {"Joined 2 files: 2 messages, 40,200 bytes.",
                                "@/a.grb: changed while it was read: 40,000 bytes left out"}},
                          Case{"emptied",
                               0,
                               {"Joined 1 file: 1 message, 200 bytes.",
                                "@/a.grb: changed while it was read: 80,000 bytes left out"}}}) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", first + second);
        WriteFile(dir / "b.grb", kEdition2);
        CStringArray sources;
        sources.Add((dir / "a.grb").c_str());
        sources.Add((dir / "b.grb").c_str());
        MessageRecorder recorder;
        JoinReport report;
        {
            FaultInjector faults;
            // Before the source's third chunk; the second already holds
            // part of its second message.
            faults.Inject(SysCall::read, c.newSize == 0 ? 1 : 2, Failure::Resized(c.newSize));
            CombineShown(sources, (dir / "out.grb").c_str(), &report);
        }
        EXPECT_TRUE(recorder.boxes().empty());
        EXPECT_TRUE(ReadFile(dir / "out.grb") == (c.newSize == 0 ? "" : first) + kEdition2);
        std::vector<std::string> expected;
        for (std::string line : c.report) {
            if (const auto at = line.find("@/"); at != std::string::npos)
                line.replace(at, 2, dir.path().string() + "/");
            expected.push_back(line);
        }
        EXPECT_EQ(ReportLines(report, true), expected);
        EXPECT_TRUE(report.HasFindings());
    }
}

} // namespace

namespace {

// The table of a run's messages grows as they come: every message stays
// known across the growth, and a new one is never taken for an old one. The
// count takes the table past the size it asks huge pages for, once with the
// request granted (where the system has them) and once refused.
TEST(MessageFingerprints, KnowsEveryMessageAfterGrowing) {
    for (const bool hugePagesRefused : {false, true}) {
        SCOPED_TRACE(hugePagesRefused ? "huge pages refused" : "huge pages asked for");
        FaultInjector faults;
        if (hugePagesRefused)
            faults.Inject(SysCall::madvise, 0, Failure::Error(EINVAL), 1000);
        MessageFingerprints fingerprints;
        constexpr std::uint64_t kCount = 200'000;
        for (std::uint64_t i = 0; i < kCount; ++i)
            ASSERT_TRUE(fingerprints.Add({i * 0x9E3779B97F4A7C15ULL, i})) << i;
        for (std::uint64_t i = 0; i < kCount; ++i)
            ASSERT_FALSE(fingerprints.Add({i * 0x9E3779B97F4A7C15ULL, i})) << i;
        EXPECT_TRUE(fingerprints.Add({0, kCount}));
        EXPECT_EQ(fingerprints.size(), kCount + 1);
        EXPECT_GE(faults.Count(SysCall::madvise), 2);
    }
}

} // namespace

namespace {

// A fingerprint that is unlike every other for each `i`.
MessageFingerprints::Fingerprint Nth(std::uint64_t i) {
    return {i * 0x9E3779B97F4A7C15ULL, i};
}

// A table held to a bound: it grows while it and the table it grows from stay
// within the bound, then it holds what it has. Later fingerprints are
// compared with those it holds but not remembered, and the table tells how
// many came before the first one left out. Bound of 64 KiB: tables of 16 and
// 32 KiB fit together, 32 and 64 KiB do not, so it holds 1,536 of 2,048 slots.
TEST(MessageFingerprints, HeldToItsBoundRemembersTheFirstMessagesOnly) {
    struct Case {
        const char* name;
        std::size_t boundBytes;
        std::uint64_t held; // the fingerprints the table can hold
    };
    for (const Case& c :
         {Case{"64 KiB", 64 << 10, 1536}, Case{"95 KiB", 95 << 10, 1536},
          Case{"96 KiB", 96 << 10, 3072}, Case{"smaller than the first table", 1 << 10, 768}}) {
        SCOPED_TRACE(c.name);
        MessageFingerprints fingerprints(c.boundBytes);
        // A repeat among the first ones, counted as a message looked up.
        ASSERT_TRUE(fingerprints.Add(Nth(0)));
        ASSERT_FALSE(fingerprints.Add(Nth(0)));
        for (std::uint64_t i = 1; i < c.held; ++i)
            ASSERT_TRUE(fingerprints.Add(Nth(i))) << i;
        EXPECT_FALSE(fingerprints.Full());
        // A repeat when the table may not grow is still recognised, and
        // nothing is left out yet.
        ASSERT_FALSE(fingerprints.Add(Nth(5)));
        EXPECT_FALSE(fingerprints.Full());
        for (std::uint64_t i = c.held; i < 2 * c.held; ++i)
            ASSERT_TRUE(fingerprints.Add(Nth(i))) << i;
        EXPECT_TRUE(fingerprints.Full());
        EXPECT_EQ(fingerprints.size(), c.held);
        EXPECT_EQ(fingerprints.LookedUpBeforeFull(), c.held + 2);
        // Those held are still recognised; those left out are not.
        for (std::uint64_t i = 0; i < c.held; ++i)
            ASSERT_FALSE(fingerprints.Add(Nth(i))) << i;
        EXPECT_TRUE(fingerprints.Add(Nth(c.held)));
        EXPECT_EQ(fingerprints.LookedUpBeforeFull(), c.held + 2);
    }
}

// The run's own finding makes the report one with findings even when no
// source has any; its words are tested with the report's texts.
TEST(JoinReport, HasFindingsWhenRepeatsWereNotLookedForAfterSomeMessages) {
    JoinReport report;
    SourceFindings findings;
    findings.source = "/d/a.grb";
    findings.joined = true;
    findings.messages = 2'000'000;
    findings.bytes = 32'000'000;
    report.Add(findings);
    EXPECT_FALSE(report.HasFindings());
    report.messagesRemembered = 1'572'864;
    EXPECT_TRUE(report.HasFindings());
}

} // namespace
