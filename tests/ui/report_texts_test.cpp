// SPDX-License-Identifier: MIT
// The report's words from findings made by hand: every kind of finding, its
// singular and plural, the located and the counted damage, and where the
// first copies of repeats are named.
#include "ui/texts/report_texts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds the baseline every case starts from: a source whose name says GRIB, joined whole, with 2
// messages in 1000 bytes and no other finding, so FindingTexts gives no text for it. `number` is
// the source's place in the run; the repeat cases compare it with firstCopySource.
SourceFindings Joined(const char* source, std::size_t number = 0) {
    SourceFindings findings;
    findings.source = source;
    findings.number = number;
    findings.nameSaysGrib = true;
    findings.joined = true;
    findings.size = 1000;
    findings.messages = 2;
    findings.bytes = 1000;
    return findings;
}

// One row of the table: its name, the findings it feeds in, and the texts expected in their order.
struct FindingCase {
    const char* name;
    SourceFindings findings;
    std::vector<std::string> texts;
};

// Lets gtest print a failing row by its name rather than by the raw bytes of the struct.
void PrintTo(const FindingCase& c, std::ostream* out) {
    *out << c.name;
}

class Finding : public testing::TestWithParam<FindingCase> {};

// The whole vector is compared, so both the count of texts and their order must match.
TEST_P(Finding, IsToldInItsWords) {
    EXPECT_EQ(FindingTexts(GetParam().findings), GetParam().texts);
}

// Takes the findings by value and changes only that copy. The lambdas below capture nothing, so
// each converts to this plain function pointer.
SourceFindings With(SourceFindings findings, void (*change)(SourceFindings&)) {
    change(findings);
    return findings;
}

INSTANTIATE_TEST_SUITE_P(
    ReportTexts, Finding,
    testing::Values(
        FindingCase{"NothingToTell", Joined("/d/a.grb"), {}},
        FindingCase{"EmptyGribIsNotJoined",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // Size 0 is what separates this row from GribWithoutMessages: an
                             // empty file is told as empty rather than as having no GRIB message.
                             f.joined = false;
                             f.size = 0;
                         }),
                    {"not joined: the file is empty"}},
        FindingCase{"EmptyOtherFileIsPassedOver",
                    With(Joined("/d/a.txt"),
                         [](SourceFindings& f) {
                             // A name that does not say GRIB turns the "not joined" wording into
                             // "passed over".
                             f.joined = false;
                             f.nameSaysGrib = false;
                             f.size = 0;
                         }),
                    {"passed over: the file is empty"}},
        FindingCase{"GribWithoutMessages",
                    With(Joined("/d/a.grb"), [](SourceFindings& f) { f.joined = false; }),
                    {"not joined: no GRIB message begins in its first 64 KiB"}},
        FindingCase{"OtherFileWithoutMessages",
                    With(Joined("/d/a.txt"),
                         [](SourceFindings& f) {
                             // For a file whose name does not say GRIB, the missing message is
                             // told as the reason, in parentheses, after "not a GRIB file".
                             f.joined = false;
                             f.nameSaysGrib = false;
                         }),
                    {"passed over: not a GRIB file (no GRIB message begins in its first 64 "
                     "KiB)"}},
        FindingCase{"ChangedBeforeAnythingJoined",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // Changed and not joined gives the "not joined:" form. The next row,
                             // which was joined, gets the bare text.
                             f.joined = false;
                             f.changed = true;
                         }),
                    {"not joined: changed while it was read"}},
        FindingCase{"ChangedWithNothingLeftOut",
                    With(Joined("/d/a.grb"), [](SourceFindings& f) { f.changed = true; }),
                    {"changed while it was read"}},
        FindingCase{"ChangedWithOneByteLeftOut",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // With `changed` set, the bytes left out follow the changed text
                             // instead of the cut-short text. A count of 1 takes the singular
                             // "byte".
                             f.changed = true;
                             f.cutShortBytes = 1;
                         }),
                    {"changed while it was read: 1 byte left out"}},
        FindingCase{"LastMessageCutShort",
                    With(Joined("/d/a.grb"), [](SourceFindings& f) { f.cutShortBytes = 7352; }),
                    {"left out the last message, cut short: 7,352 bytes left out"}},
        FindingCase{"OneDamagedMessage",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // One damaged message takes "offset", "message" and "it is" in the
                             // singular. The offset is grouped like every other number.
                             f.damaged = 1;
                             f.damagedAt = {1234};
                         }),
                    {"1 damaged message at offset 1,234, joined as it is"}},
        FindingCase{"DamagedMessagesAllLocated",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // Three located offsets are joined with commas and a final "and".
                             f.damaged = 3;
                             f.damagedAt = {0, 100, 2000};
                         }),
                    {"3 damaged messages at offsets 0, 100 and 2,000, joined as they are"}},
        FindingCase{"DamagedMessagesBeyondTheLocated",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // Only two of the 1002 damaged messages are located, so the other
                             // 1002 − 2 = 1000 are told as "1,000 more".
                             f.damaged = 1002;
                             f.damagedAt = {0, 100};
                         }),
                    {"1,002 damaged messages at offsets 0, 100 and 1,000 more, joined as they "
                     "are"}},
        FindingCase{"RepeatWithoutItsFirstCopy",
                    With(Joined("/d/a.grb"), [](SourceFindings& f) { f.repeated = 2; }),
                    {"2 repeated messages, joined all the same"}},
        FindingCase{"RepeatFirstInTheSameFile",
                    With(Joined("/d/a.grb", 4),
                         [](SourceFindings& f) {
                             // The first copy is in this source itself, because firstCopySource
                             // equals the source's own number 4, so "this file" is named.
                             f.repeated = 1;
                             f.firstCopySource = 4;
                             f.firstCopySources = 1;
                             f.firstCopyIn = "/d/a.grb";
                         }),
                    {"1 repeated message, joined all the same (first in this file)"}},
        FindingCase{"RepeatFirstInAFileOfTheSameFolder",
                    With(Joined("/d/b.grb", 1),
                         [](SourceFindings& f) {
                             // The first copies lie in 2 sources, told as the named one "and 1
                             // other file" (2 − 1). The named one shares this source's folder /d,
                             // so only its file name is given.
                             f.repeated = 1;
                             f.firstCopySource = 0;
                             f.firstCopySources = 2;
                             f.firstCopyIn = "/d/a.grb";
                         }),
                    {"1 repeated message, joined all the same (first in a.grb and 1 other "
                     "file)"}},
        FindingCase{"RepeatFirstInAnotherFolder",
                    With(Joined("/d/b.grb", 1),
                         [](SourceFindings& f) {
                             // The first copy is in another folder, so its whole path is given,
                             // with its newline escaped as \n. Of the 3 sources, 2 are "other
                             // files".
                             f.repeated = 3;
                             f.firstCopySource = 0;
                             f.firstCopySources = 3;
                             f.firstCopyIn = "/e/a\n.grb";
                         }),
                    {"3 repeated messages, joined all the same (first in /e/a\\n.grb and 2 "
                     "other files)"}},
        FindingCase{"EveryFindingInItsOrder",
                    With(Joined("/d/a.grb"),
                         [](SourceFindings& f) {
                             // The texts come out in a fixed order (cut short, damaged, repeated),
                             // whatever fields are set.
                             f.cutShortBytes = 10;
                             f.damaged = 1;
                             f.damagedAt = {5};
                             f.repeated = 1;
                         }),
                    {"left out the last message, cut short: 10 bytes left out",
                     "1 damaged message at offset 5, joined as it is",
                     "1 repeated message, joined all the same"}}),
    [](const testing::TestParamInfo<FindingCase>& info) { return std::string(info.param.name); });

// Add sums the files, messages and bytes of each source. A zero count takes the plural and a count
// of 1 the singular.
TEST(ReportTexts, TotalsCountOneAndMany) {
    JoinReport report;
    EXPECT_EQ(TotalsText(report), "Joined 0 files: 0 messages, 0 bytes.");
    SourceFindings one = Joined("/d/a.grb");
    one.messages = 1;
    one.bytes = 1;
    report.Add(one);
    EXPECT_EQ(TotalsText(report), "Joined 1 file: 1 message, 1 byte.");
}

// Digits are grouped by threes with commas, up to the largest 64-bit value.
TEST(ReportTexts, GroupedNumbers) {
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
    EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
    EXPECT_EQ(GroupedNumber(18446744073709551615ULL), "18,446,744,073,709,551,615");
}

// The run's own finding comes right after the totals.
TEST(ReportTexts, TellsWhenRepeatsWereNotLookedForAfterSomeMessages) {
    // Fewer messages remembered than were joined (1,572,864 of 2,000,000) adds the line that names
    // how far repeats were looked for.
    JoinReport report;
    SourceFindings findings = Joined("/d/a.grb");
    findings.messages = 2'000'000;
    findings.bytes = 32'000'000;
    report.Add(findings);
    report.messagesRemembered = 1'572'864;
    const std::vector<std::string> expected{
        "Joined 1 file: 2,000,000 messages, 32,000,000 bytes.",
        "Too many messages to look for every repeat: repeats of the messages after the first "
        "1,572,864 were not looked for."};
    EXPECT_EQ(ReportLines(report), expected);
    // With `true`, each finding gets a line of its own. This report has no per-source findings, so
    // both forms give the same lines.
    EXPECT_EQ(ReportLines(report, true), expected);
}

// A source's findings on one line, or one line a finding; a name's control
// characters are escaped so that each line stays one line.
TEST(ReportTexts, LinesNameEachSourceWithItsFindings) {
    // A source with no findings gets no line of its own, but it still counts in the totals: 2
    // files, 2 + 2 messages, 1000 + 1000 bytes.
    JoinReport report;
    report.Add(Joined("/d/plain.grb"));
    // The name holds a tab, an escape, a carriage return, DEL and two Unicode line-break
    // characters, each able to break or disturb a line of text.
    SourceFindings hostile = Joined("/d/t\tx\x1b\r\xc2\x85\xe2\x80\xa8\x7f.grb", 1);
    hostile.cutShortBytes = 2;
    hostile.repeated = 1;
    report.Add(hostile);
    const std::string name = "/d/t\\tx\\x1b\\r\\u0085\\u2028\\x7f.grb";
    // By default, a source's findings follow its name on one line, separated by "; ".
    EXPECT_EQ(ReportLines(report),
              (std::vector<std::string>{"Joined 2 files: 4 messages, 2,000 bytes.",
                                        name + ": left out the last message, cut short: 2 "
                                               "bytes left out; 1 repeated message, joined all "
                                               "the same"}));
    // With `true`, each finding is its own line, and every such line repeats the name.
    EXPECT_EQ(
        ReportLines(report, true),
        (std::vector<std::string>{"Joined 2 files: 4 messages, 2,000 bytes.",
                                  name + ": left out the last message, cut short: 2 bytes left out",
                                  name + ": 1 repeated message, joined all the same"}));
}

} // namespace
