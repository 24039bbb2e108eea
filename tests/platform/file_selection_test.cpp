// SPDX-License-Identifier: MIT
#include "platform/gui/file_filter.h"
#include "platform/gui/file_selection.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace {

// Gathers the paths in enumeration order, starting from SelectionStart. The loop ends only when
// NextSelectedPath moves `position` to null, so an empty buffer gives an empty list, as the last
// check of EnumerationNeverReadsPastTheBuffer expects.
std::vector<std::string> ReadAll(const SelectionBuffer& buffer) {
    std::vector<std::string> paths;
    POSITION position = SelectionStart(buffer);
    while (position != nullptr)
        paths.push_back(NextSelectedPath(buffer, position));
    return paths;
}

// One layout: the folder and names handed to WriteSelection, and the full paths that enumeration
// must give back, in the same order.
struct SelectionCase {
    const char* name;
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::string> paths; // what enumeration gives back
};

// Lets gtest show only the case name in failure messages, not fields that can run to thousands of
// characters.
void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.name;
}

class Selection : public testing::TestWithParam<SelectionCase> {};

// Enumeration must give back exactly the listed paths in order, and when there is one path
// SelectionPathName must give that same path.
TEST_P(Selection, RoundTripsThroughTheBuffer) {
    const auto& c = GetParam();
    // Three hundred bytes are fewer than FortyLongNames and OneVeryLongPath need, so these cases
    // pass only if WriteSelection makes the buffer large enough itself.
    SelectionBuffer buffer(300, 'x'); // what an earlier selection left
    WriteSelection(buffer, c.folder, c.names);
    EXPECT_EQ(ReadAll(buffer), c.paths);
    if (c.paths.size() == 1) {
        EXPECT_EQ(SelectionPathName(buffer), c.paths.front());
    }
}

// Forty names of 60 characters in a folder of 200: about ten times what a
// fixed result of 260 characters held.
const std::string kFolder200 = "/" + std::string(199, 'f');
// Each name is 54 copies of one letter, then the number 100 + i, then ".grb", 61 characters in
// all: i = 0 gives 54 'a' then "100.grb", and i = 26 reuses 'a' with "126.grb", so the numbers
// keep all forty names distinct.
std::vector<std::string> FortyNames() {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(std::string(54, 'a' + i % 26) + std::to_string(100 + i) + ".grb");
    return names;
}
// Joins with one slash, so with the 200-character folder each path is 200 + 1 + 61 = 262
// characters.
std::vector<std::string> InFolder200(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(kFolder200 + "/" + name);
    return paths;
}
// Four thousand characters: the slash, 3995 'p' and ".grb". Its case drops the slash and passes
// the rest as a name in the root folder.
const std::string kPath4000 = "/" + std::string(3995, 'p') + ".grb";

// The lambda at the end makes each case's name the test's suffix, so names must be distinct and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Selection,
    testing::Values(
        SelectionCase{"OneFile", "/data", {"a.grb"}, {"/data/a.grb"}},
        SelectionCase{"ThreeFilesInOrder",
                      "/data/wx",
                      {"c.grb", "a.grb.bz2", "b.grb"},
                      {"/data/wx/c.grb", "/data/wx/a.grb.bz2", "/data/wx/b.grb"}},
        SelectionCase{
            "RootFolderGetsNoDoubledSlash", "/", {"a.grb", "b.grb"}, {"/a.grb", "/b.grb"}},
        SelectionCase{"OneFileInTheRootFolder", "/", {"a.grb"}, {"/a.grb"}},
        SelectionCase{"MultiByteNames",
                      "/donn\xC3\xA9"
                      "es",
                      {"\xC3\xA9t\xC3\xA9.grb", "\xE9\x9B\xA8.grb"},
                      {"/donn\xC3\xA9"
                       "es/\xC3\xA9t\xC3\xA9.grb",
                       "/donn\xC3\xA9"
                       "es/\xE9\x9B\xA8.grb"}},
        SelectionCase{"FortyLongNames", kFolder200, FortyNames(), InFolder200(FortyNames())},
        SelectionCase{"OneVeryLongPath", "/", {kPath4000.substr(1)}, {kPath4000}},
        SelectionCase{"NamesWithQuotes",
                      "/data",
                      {"out \"v2\".grb", "\"a.grb\""},
                      {"/data/out \"v2\".grb", "/data/\"a.grb\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no NUL in 260 bytes, the whole buffer reads as one path. Then '/', a NUL and 258 'n' up to
// the end read as the folder "/" and a name cut at the buffer's end. These join with no doubled
// slash into a 259-character path.
TEST(Selection, EnumerationNeverReadsPastTheBuffer) {
    SelectionBuffer buffer(260, 'z'); // no NUL at all
    EXPECT_EQ(ReadAll(buffer), std::vector<std::string>{std::string(260, 'z')});
    buffer.assign(260, '\0');
    buffer[0] = '/';
    std::fill(buffer.begin() + 2, buffer.end(), 'n'); // a folder, then a name cut by the end
    EXPECT_EQ(ReadAll(buffer), std::vector<std::string>{"/" + std::string(258, 'n')});
    buffer.clear(); // nothing chosen
    EXPECT_EQ(ReadAll(buffer), std::vector<std::string>{});
}

// One list of paths, what SplitIntoOneFolder must return for it, and the folder spellings that the
// stub resolver reports as the first path's folder.
struct SplitCase {
    const char* name;
    std::vector<std::string> paths;
    std::optional<FolderAndNames> expected; // nothing: not one folder
    // Folders that the system resolves to the first path's folder.
    std::vector<std::string> sameAsFirst = {};
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class OneFolder : public testing::TestWithParam<SplitCase> {};

// The stub resolver records each pair it is asked about and says yes only for a second folder
// listed in sameAsFirst, so any folder not listed counts as lying elsewhere.
TEST_P(OneFolder, SplitsPathsOfOneFolderAndRefusesOthers) {
    const auto& c = GetParam();
    std::vector<std::pair<std::string, std::string>> asked;
    const std::optional<FolderAndNames> split =
        SplitIntoOneFolder(c.paths, [&](const std::string& first, const std::string& second) {
            asked.emplace_back(first, second);
            return std::find(c.sameAsFirst.begin(), c.sameAsFirst.end(), second) !=
                   c.sameAsFirst.end();
        });
    // Only folders written otherwise are looked up.
    for (const auto& [first, second] : asked)
        EXPECT_NE(first, second);
    ASSERT_EQ(split.has_value(), c.expected.has_value());
    if (split) {
        EXPECT_EQ(split->folder, c.expected->folder);
        EXPECT_EQ(split->names, c.expected->names);
    }
}

// Traced: "/d/t6/../t6" is text other than "/d/t6", so it is looked up; the stub says same, and
// the result keeps the first path's spelling. "/d/sub/.." is not listed, so it is refused. "//d",
// "/d/." and "/d/" all match "/d" with no yes from the resolver.
INSTANTIATE_TEST_SUITE_P(
    Folders, OneFolder,
    testing::Values(
        SplitCase{"NamesKeepTheirOrder",
                  {"/d/c.grb.bz2", "/d/a.grb", "/d/b.grb.bz2"},
                  FolderAndNames{"/d", {"c.grb.bz2", "a.grb", "b.grb.bz2"}}},
        SplitCase{"TwoFoldersAreRefused", {"/d/a.grb", "/e/x.grb"}, std::nullopt},
        SplitCase{"ASubfolderIsAnotherFolder", {"/d/a.grb", "/d/sub/b.grb"}, std::nullopt},
        SplitCase{"DotDotIsNotCollapsed", {"/d/a.grb", "/d/sub/../b.grb"}, std::nullopt},
        SplitCase{"AFolderThatResolvesToTheFirstJoinsItAsWritten",
                  {"/d/t6/a.grb", "/d/t6/../t6/b.grb"},
                  FolderAndNames{"/d/t6", {"a.grb", "b.grb"}},
                  {"/d/t6/../t6"}},
        SplitCase{"TheFirstFolderIsKeptAsWrittenWhenItIsTheRoundabout",
                  {"/d/t6/../t6/a.grb", "/d/t6/b.grb"},
                  FolderAndNames{"/d/t6/../t6", {"a.grb", "b.grb"}},
                  {"/d/t6"}},
        SplitCase{"AFolderThatResolvesElsewhereIsRefused",
                  {"/d/t6/a.grb", "/d/t6/../t7/b.grb"},
                  std::nullopt,
                  {"/d/t6/../t6"}},
        SplitCase{"RepeatedSlashesAndDotsAreDropped",
                  {"/d//a.grb", "/d/./b.grb", "//d/c.grb"},
                  FolderAndNames{"/d", {"a.grb", "b.grb", "c.grb"}}},
        SplitCase{"RootFolder", {"/a.grb", "/b.grb"}, FolderAndNames{"/", {"a.grb", "b.grb"}}},
        SplitCase{"OnePathLiesInItsOwnFolder",
                  {"/d/sub/../x.grb"},
                  FolderAndNames{"/d/sub/..", {"x.grb"}}},
        SplitCase{"NoPathsIsNoSelection", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Text typed into a dialog's name box, whether the dialog takes a single name, and the names the
// text must split into.
struct TypedCase {
    const char* name;
    std::string typed;
    bool single;
    std::vector<std::string> names;
};

void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.name;
}

class TypedNames : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedNames, AreReadAsTheUserMeantThem) {
    EXPECT_EQ(SplitTypedNames(GetParam().typed, GetParam().single), GetParam().names);
}

// As the cases expect, a quote opens a name only at its start and closes it only before a blank or
// the end. So "a"b.grb" "c.grb" gives a"b.grb and c.grb, while "x".grb, never closed that way,
// stays one name with its quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedNames,
    testing::Values(
        TypedCase{"OneBareName", "a.grb", false, {"a.grb"}},
        TypedCase{
            "QuotedNamesInOrder", R"("c.grb" "a.grb" "b.grb")", false, {"c.grb", "a.grb", "b.grb"}},
        TypedCase{"OneQuotedNameWithAFolder", R"("../t6/a.grb")", false, {"../t6/a.grb"}},
        TypedCase{"QuotesInsideABareNameAreKept", R"(out "v2".grb)", false, {R"(out "v2".grb)"}},
        TypedCase{"ABareNameWithOneQuote", R"(a"b.grb)", false, {R"(a"b.grb)"}},
        TypedCase{
            "AQuotedNameHoldingAQuote", R"("a"b.grb" "c.grb")", false, {R"(a"b.grb)", "c.grb"}},
        TypedCase{"ANameStartingWithAQuoteLeftOpenIsOneName", R"("x".grb)", false, {R"("x".grb)"}},
        TypedCase{
            "BlanksBetweenAndAfterNames", "\"a b.grb\"  \t\"c.grb\" ", false, {"a b.grb", "c.grb"}},
        TypedCase{"EmptyQuotesNameNothing", R"("" "a.grb")", false, {"a.grb"}},
        TypedCase{"NothingTyped", "", false, {}},
        TypedCase{
            "ASaveDialogTakesTheTextWhole", R"("out.grb" "v2")", true, {R"("out.grb" "v2")"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A filter string made of description|patterns pairs, and the Qt name filters it must become.
struct FilterCase {
    const char* name;
    const char* filter;
    std::vector<std::string> qtFilters;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class FilterConversion : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterConversion, KeepsDescriptionsAndSplitsPatterns) {
    EXPECT_EQ(QtNameFilters(GetParam().filter), GetParam().qtFilters);
}

// Traced: each description is kept whole and followed by its patterns, split at ';' or any white
// space and joined with single spaces in parentheses. "*.*" becomes "*", no patterns becomes
// "(*)", and an empty description ends the list, so "B|*.b" after "||" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterConversion,
    testing::Values(
        FilterCase{"SourcePicker",
                   "Grib Files (*.grb;*.grb.bz2)|*.grb; *.grb.bz2|All Files (*.*)|*.*||",
                   {"Grib Files (*.grb;*.grb.bz2) (*.grb *.grb.bz2)", "All Files (*.*) (*)"}},
        FilterCase{"DestinationPicker",
                   "Grib Files (*.grb)|*.grb|All Files (*.*)|*.*||",
                   {"Grib Files (*.grb) (*.grb)", "All Files (*.*) (*)"}},
        FilterCase{"StopsAtTheEmptyDescription", "A|*.a||B|*.b||", {"A (*.a)"}},
        FilterCase{"MissingFinalBars", "A|*.a;;*.b", {"A (*.a *.b)"}},
        FilterCase{"AnyWhiteSpaceSeparates", "A|*.a\t*.b\v*.*\n||", {"A (*.a *.b *)"}},
        FilterCase{"NoPatternsMeansEverything", "A||", {"A (*)"}}, FilterCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A null filter gives no filters, as the empty string does.
TEST(FilterConversion, NullFilterGivesNone) {
    EXPECT_TRUE(QtNameFilters(nullptr).empty());
}

} // namespace
