// SPDX-License-Identifier: MIT
#include "platform/gui/cwinapp.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace {

// Creates `relative` (and its folders) inside `dir`.
void MakeFile(const ScopedTempDir& dir, const std::string& relative) {
    std::filesystem::create_directories((dir.path() / relative).parent_path());
    WriteFile(dir / relative, "<html></html>");
}

// The executable and the expected help file are relative to the test's folder. helpFolder is
// relative to the executable's folder. files lists the help pages made before the call.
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

// The application name is the executable's file name without its last extension. The help page is
// <appName>.html beside the executable when that exists, otherwise in helpFolder. When neither
// exists, the helpFolder path is still recorded.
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

// When pages exist both beside the program and in the documentation folder, the one beside it
// wins. The renamed program asks for GribJoin.html, so the existing gribjoin.html does not count
// and the installed place is named. "grib.join.exe" loses only ".exe". An empty helpFolder means
// the executable's own folder.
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

// A name given to the constructor survives SetNamesFromExecutable.
TEST(CWinApp, AGivenNameIsKept) {
    CWinApp app("Joiner");
    app.SetNamesFromExecutable("/usr/bin/gribjoin");
    EXPECT_EQ(app.m_pszAppName.str(), "Joiner");
}

// Stands in for the desktop's opener and records the pages it is asked for.
class PageRecorder : public QObject {
    Q_OBJECT

public slots:
    // The slot name must match the "open" given to setUrlHandler, because Qt calls the handler by
    // that name with the URL.
    void open(const QUrl& url) { pages.push_back(url.toString().toStdString()); }

public:
    std::vector<std::string> pages;
};

struct HelpCase {
    const char* name;
    bool helpFileExists;
    // When it is set, the file scheme goes to a PageRecorder.
    bool handlerInstalled; // Qt's URL handling; offscreen, it opens nothing itself
    const char* opener;    // the desktop opener's last line, or null for none on the PATH
    unsigned context;
    // The fragment is added after "#" to the help file's URL.
    const char* askedFragment; // the page asked for, of the handler or the opener; null: none
    bool failureShown;
};

void PrintTo(const HelpCase& c, std::ostream* out) {
    *out << c.name;
}

class Help : public testing::TestWithParam<HelpCase> {
protected:
    static void SetUpTestSuite() {
        // Must be set before the QGuiApplication is built, since the platform is chosen then.
        // Offscreen lets the suite run without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because Qt requires argc and argv to stay valid for as long as the
        // application object lives.
        static int argc = 1;
        static char name[] = "cwinapp_test";
        static char* argv[] = {name, nullptr};
        s_application = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_application.reset(); }

    // Lets the event loop run until every opener that was started has ended.
    static void WaitForOpeners() {
        // The wait is capped at 20000 ms, so a hung opener fails the test instead of stalling it.
        QDeadlineTimer deadline(20000);
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Relies on the openers being QProcess children of the application object.
        while (!QCoreApplication::instance()->findChildren<QProcess*>().isEmpty() &&
               !deadline.hasExpired());
        // Runs pending deleteLater deletions, so processes that have ended are gone before the
        // next test looks for children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static std::unique_ptr<QGuiApplication> s_application;
};

std::unique_ptr<QGuiApplication> Help::s_application;

TEST_P(Help, OpensThePageAtTheContextsSectionOrSaysItFailed) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    if (c.helpFileExists)
        MakeFile(dir, "gribjoin.html");
    // The PATH holds only the test's own opener, if any: it notes the page
    // it is asked for and ends as the row says.
    std::filesystem::create_directories(dir.path() / "bin");
    if (c.opener != nullptr) {
        // The script appends its first argument, the URL, as a line to the file "asked", then runs
        // the row's opener line, which sets its exit status or kills its own shell.
        WriteFile(dir / "bin/xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + dir / "asked" + "'\n" + c.opener + "\n");
        // owner_all includes execute, so the shell can run the script.
        std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the test's bin folder, so no other opener on the machine can be found. It is
    // restored once the openers have ended.
    qputenv("PATH", QByteArray::fromStdString(dir / "bin"));
    CWinApp app;
    app.m_pszHelpFilePath = CString(dir / "gribjoin.html");
    app.m_helpFailureText = "Failed to launch help.";
    PageRecorder handler;
    if (c.handlerInstalled)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    MessageRecorder messages;

    app.WinHelp(c.context);
    WaitForOpeners();
    // The handler is removed before the PageRecorder goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    qputenv("PATH", path);

    // Pages come from both the handler and the script. Expecting exactly one entry shows that only
    // one of them was asked.
    std::vector<std::string> asked = handler.pages;
    if (std::filesystem::exists(dir / "asked")) {
        std::istringstream lines(ReadFile(dir / "asked"));
        for (std::string line; std::getline(lines, line);)
            asked.push_back(line);
    }
    if (c.askedFragment != nullptr) {
        // The expected URL is the help file's file URL plus "#context-0x" and the context in
        // lowercase hex without padding: 0x20066 gives "#context-0x20066" and 0x1f gives
        // "#context-0x1f".
        const std::string page = QUrl::fromLocalFile(QString::fromStdString(dir / "gribjoin.html"))
                                     .toString()
                                     .toStdString() +
                                 "#" + c.askedFragment;
        EXPECT_EQ(asked, std::vector<std::string>{page});
    } else {
        EXPECT_TRUE(asked.empty());
    }
    if (c.failureShown)
        EXPECT_EQ(messages.texts(), std::vector<std::string>{"Failed to launch help."});
    else
        EXPECT_TRUE(messages.texts().empty());
}

// With a handler installed and no opener on PATH, the handler gets the page. Without a handler,
// the opener is used. Its exit status 3, or being killed, shows the failure text even though the
// page was asked for. A missing help file asks for nothing and shows the failure text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Help,
    testing::Values(
        HelpCase{"TheMainWindowsSection", true, true, nullptr, 0x20066, "context-0x20066", false},
        HelpCase{"AnotherContextsSection", true, true, nullptr, 0x1f, "context-0x1f", false},
        HelpCase{"NoHelpFile", false, true, nullptr, 0x20066, nullptr, true},
        HelpCase{"NothingCanOpenIt", true, false, nullptr, 0x20066, nullptr, true},
        HelpCase{"TheDesktopsOpenerOpensIt", true, false, "exit 0", 0x20066, "context-0x20066",
                 false},
        HelpCase{"TheOpenerFindsNoBrowser", true, false, "exit 3", 0x20066, "context-0x20066",
                 true},
        HelpCase{"TheOpenerIsKilled", true, false, "kill -KILL $$", 0x20066, "context-0x20066",
                 true},
        HelpCase{"NoHelpFileForTheOpener", false, false, "exit 0", 0x20066, nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "cwinapp_test.moc"
