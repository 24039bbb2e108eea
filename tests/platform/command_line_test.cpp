// SPDX-License-Identifier: MIT
#include "platform/gui/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Action = CCommandLineInfo::Action;

// What the program says of its files is its own: the parser shows what it is given.
constexpr const char* kFilesDescription = "Files to join.";

// One run of the parser: the arguments, the expected action and file list, and texts the output
// must contain. An empty shown list means the output must be empty.
struct CommandLineCase {
    const char* name;
    QStringList arguments; // after the program's name
    Action action;
    std::vector<std::string> files;
    std::vector<const char*> shown; // what the output holds
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsReadAsAsked) {
    const auto& c = GetParam();
    // The program path goes in front because the parser takes the whole argument list, with the
    // program name first.
    const CCommandLineInfo info = ParseCommandLine(QStringList{"/usr/bin/gribjoin"} + c.arguments,
                                                   "Joins GRIB files.", kFilesDescription, "1.2.3");
    EXPECT_EQ(info.action, c.action);
    std::vector<std::string> files;
    // Files are turned into std::string so gtest can print both lists when they differ.
    for (const CString& file : info.files)
        files.push_back(file.str());
    EXPECT_EQ(files, c.files);
    for (const char* text : c.shown) {
        EXPECT_TRUE(info.output.contains(QString::fromUtf8(text))) << info.output.toStdString();
    }
    if (c.shown.empty()) {
        EXPECT_TRUE(info.output.isEmpty()) << info.output.toStdString();
    }
}

// The Qt options -platform and -style take the next argument as their value, -reverse takes none,
// and --platformtheme=gtk3 carries its value inline. All of them are dropped, leaving only the
// files. -h wins over a later file and leaves the file list empty. A failure also drops files read
// before it, and the message names the option without its dashes; -platform with nothing after it
// counts as missing its value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(
        CommandLineCase{"NothingOpensAnEmptyWindow", {}, Action::Run, {}, {}},
        CommandLineCase{"FilesInTheirOrder",
                        {"c.grb", "/data/a.grb.bz2", "b b.grb"},
                        Action::Run,
                        {"c.grb", "/data/a.grb.bz2", "b b.grb"},
                        {}},
        CommandLineCase{"QtsOwnOptionsAreLeftToQt",
                        {"-platform", "offscreen", "a.grb", "-style", "Fusion", "-reverse",
                         "--platformtheme=gtk3", "b.grb"},
                        Action::Run,
                        {"a.grb", "b.grb"},
                        {}},
        CommandLineCase{"AfterTwoDashesEverythingIsAFile",
                        {"a.grb", "--", "--help", "-v.grb"},
                        Action::Run,
                        {"a.grb", "--help", "-v.grb"},
                        {}},
        CommandLineCase{"Help",
                        {"--help"},
                        Action::ShowHelp,
                        {},
                        {"Usage:", "[FILE...]", "Joins GRIB files.", "Files to join."}},
        CommandLineCase{
            "ShortHelpBeforeFiles", {"-h", "a.grb"}, Action::ShowHelp, {}, {"--version"}},
        CommandLineCase{"HelpHidesQtsOptions", {"--help"}, Action::ShowHelp, {}, {"--help-all"}},
        CommandLineCase{"HelpAllListsThem", {"--help-all"}, Action::ShowHelp, {}, {"--platform"}},
        CommandLineCase{"Version", {"--version"}, Action::ShowVersion, {}, {" 1.2.3\n"}},
        CommandLineCase{"ShortVersion", {"-v"}, Action::ShowVersion, {}, {" 1.2.3\n"}},
        CommandLineCase{"AnUnknownOptionFails",
                        {"a.grb", "--bogus"},
                        Action::Fail,
                        {},
                        {"Unknown option 'bogus'."}},
        CommandLineCase{"AnOptionWithoutItsValueFails",
                        {"a.grb", "-platform"},
                        Action::Fail,
                        {},
                        {"Missing value after '-platform'."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain --help must not mention --platform, although --help-all does, as the HelpAllListsThem row
// shows.
TEST(CommandLine, HelpDoesNotListQtsOptions) {
    const CCommandLineInfo info =
        ParseCommandLine({"gribjoin", "--help"}, "Joins GRIB files.", kFilesDescription, "1.2.3");
    EXPECT_FALSE(info.output.contains("--platform")) << info.output.toStdString();
}

} // namespace
