// SPDX-License-Identifier: MIT
#include "platform/gui/cwinapp.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {

// Creates `relative` (and its folders) inside `dir`.
void MakeFile(const ScopedTempDir& dir, const std::string& relative) {
    std::filesystem::create_directories((dir.path() / relative).parent_path());
    WriteFile(dir / relative, "<html></html>");
}

struct NamesCase {
    const char* name;
    const char* executable; // inside the test's folder
    const char* helpFolder; // relative to the executable's folder
    std::vector<const char*> files;
    const char* appName;
    const char* helpFile; // inside the test's folder
};

void PrintTo(const NamesCase& c, std::ostream* out) {
    *out << c.name;
}

class ExecutableNames : public testing::TestWithParam<NamesCase> {};

TEST_P(ExecutableNames, NameTheApplicationAndFindItsHelpFile) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    for (const char* file : c.files)
        MakeFile(dir, file);
    CWinApp app;
    app.m_helpFolder = c.helpFolder;
    app.SetNamesFromExecutable(CString(dir / c.executable));
    EXPECT_EQ(app.m_pszAppName.str(), c.appName);
    EXPECT_EQ(app.m_pszHelpFilePath.str(), dir / c.helpFile);
    EXPECT_EQ(AfxGetApp(), &app);
}

constexpr const char* kDocs = "../share/doc/gribjoin";

INSTANTIATE_TEST_SUITE_P(Layouts, ExecutableNames,
                         testing::Values(NamesCase{"BuildTreeHelpBesideTheProgramWins",
                                                   "build/ui/gribjoin",
                                                   kDocs,
                                                   {"build/ui/gribjoin.html",
                                                    "build/share/doc/gribjoin/gribjoin.html"},
                                                   "gribjoin",
                                                   "build/ui/gribjoin.html"},
                                         NamesCase{"InstalledHelpInTheDocumentationFolder",
                                                   "usr/bin/gribjoin",
                                                   kDocs,
                                                   {"usr/share/doc/gribjoin/gribjoin.html"},
                                                   "gribjoin",
                                                   "usr/share/doc/gribjoin/gribjoin.html"},
                                         NamesCase{"NoHelpAnywhereNamesTheInstalledPlace",
                                                   "usr/bin/gribjoin",
                                                   kDocs,
                                                   {},
                                                   "gribjoin",
                                                   "usr/share/doc/gribjoin/gribjoin.html"},
                                         NamesCase{"RenamedProgramAsksForAHelpFileOfItsOwnName",
                                                   "opt/bin/GribJoin.bin",
                                                   kDocs,
                                                   {"opt/share/doc/gribjoin/gribjoin.html"},
                                                   "GribJoin",
                                                   "opt/share/doc/gribjoin/GribJoin.html"},
                                         NamesCase{"OnlyTheLastExtensionGoes",
                                                   "opt/wx/grib.join.exe",
                                                   "",
                                                   {},
                                                   "grib.join",
                                                   "opt/wx/grib.join.html"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CWinApp, AGivenNameIsKept) {
    CWinApp app("Joiner");
    app.SetNamesFromExecutable("/usr/bin/gribjoin");
    EXPECT_EQ(app.m_pszAppName.str(), "Joiner");
}

// Stands in for the desktop's opener and records the pages it is asked for.
class PageRecorder : public QObject {
    Q_OBJECT

public slots:
    void open(const QUrl& url) { pages.push_back(url.toString().toStdString()); }

public:
    std::vector<std::string> pages;
};

struct HelpCase {
    const char* name;
    bool helpFileExists;
    bool openerInstalled; // without it, the offscreen platform opens nothing
    unsigned context;
    const char* openedFragment; // null when nothing is opened
};

void PrintTo(const HelpCase& c, std::ostream* out) {
    *out << c.name;
}

class Help : public testing::TestWithParam<HelpCase> {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "cwinapp_test";
        static char* argv[] = {name, nullptr};
        s_application = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_application.reset(); }

    static std::unique_ptr<QGuiApplication> s_application;
};

std::unique_ptr<QGuiApplication> Help::s_application;

TEST_P(Help, OpensThePageAtTheContextsSectionOrSaysItFailed) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    if (c.helpFileExists)
        MakeFile(dir, "gribjoin.html");
    CWinApp app;
    app.m_pszHelpFilePath = CString(dir / "gribjoin.html");
    PageRecorder opener;
    if (c.openerInstalled)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    MessageRecorder messages;

    app.WinHelp(c.context);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    if (c.openedFragment != nullptr) {
        const std::string page = QUrl::fromLocalFile(QString::fromStdString(dir / "gribjoin.html"))
                                     .toString()
                                     .toStdString() +
                                 "#" + c.openedFragment;
        EXPECT_EQ(opener.pages, std::vector<std::string>{page});
        EXPECT_TRUE(messages.texts().empty());
    } else {
        EXPECT_TRUE(opener.pages.empty());
        EXPECT_EQ(messages.texts(), std::vector<std::string>{"Failed to launch help."});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Help,
    testing::Values(HelpCase{"TheMainWindowsSection", true, true, 0x20066, "context-0x20066"},
                    HelpCase{"AnotherContextsSection", true, true, 0x1f, "context-0x1f"},
                    HelpCase{"NoHelpFile", false, true, 0x20066, nullptr},
                    HelpCase{"NothingCanOpenIt", true, false, 0x20066, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "cwinapp_test.moc"
