// SPDX-License-Identifier: MIT
#include "platform/gui/cwinapp.h"

#include "platform/core/exception_report.h"
#include "platform/core/message_box.h"
#include "platform/gui/command_line.h"
#include "platform/gui/file_selection.h"
#include "platform/gui/qt_message_box.h"
#include "platform/gui/termination_watch.h"

#include <cstdio>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

CWinApp* g_currentApp = nullptr;

} // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
    g_currentApp = this;
}

CWinApp::~CWinApp() {
    if (g_currentApp == this)
        g_currentApp = nullptr;
}

CWinApp* AfxGetApp() {
    return g_currentApp;
}

void CWinApp::SetNamesFromExecutable(const CString& executablePath) {
    const QFileInfo executable(QString::fromStdString(executablePath.str()));
    if (m_pszAppName.IsEmpty())
        m_pszAppName = CString(executable.completeBaseName().toStdString());
    const QString helpName = executable.completeBaseName() + QStringLiteral(".html");
    const QDir folder = executable.dir();
    QString helpFile = folder.filePath(helpName);
    if (!QFileInfo(helpFile).isFile() && !m_helpFolder.IsEmpty()) {
        const QString installed = QString::fromStdString(m_helpFolder.str());
        helpFile = QDir::cleanPath(folder.filePath(installed + QStringLiteral("/") + helpName));
    }
    m_pszHelpFilePath = CString(helpFile.toStdString());
}

namespace {

void ShowHelpFailure(const CString& failureText) {
    AfxMessageBox(failureText);
}

// Runs the desktop's opener on `page` and shows `failureText` when
// it cannot start or ends with a failure, such as finding no browser; it
// starts a browser and ends, so its answer comes soon, and the dialog is not
// held up meanwhile. A box shown from the opener's end reports what it
// raises itself: nothing may leave through Qt's event loop.
void OpenWithDesktopOpener(const QString& opener, const QUrl& page, const CString& failureText) {
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({page.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const auto failed = [process, failureText] {
        process->deleteLater();
        try {
            ShowHelpFailure(failureText);
        } catch (...) {
            ReportException(std::current_exception());
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && exitCode == 0)
                             process->deleteLater();
                         else
                             failed();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [failed](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             failed();
                     });
    process->start();
}

} // namespace

void CWinApp::WinHelp(unsigned context) {
    const QFileInfo helpFile(QString::fromStdString(m_pszHelpFilePath.str()));
    if (!helpFile.isFile()) {
        ShowHelpFailure(m_helpFailureText);
        return;
    }
    QUrl page = QUrl::fromLocalFile(helpFile.absoluteFilePath());
    page.setFragment(QStringLiteral("context-0x%1").arg(context, 0, 16));
    // The desktop's opener (xdg-open) picks the browser and says whether it
    // could; Qt's own launching cannot tell a missing browser from success.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        OpenWithDesktopOpener(opener, page, m_helpFailureText);
    else if (!QDesktopServices::openUrl(page))
        ShowHelpFailure(m_helpFailureText);
}

namespace {

// The command line, read before the window system is started, so help and
// the version need no display.
CCommandLineInfo ReadCommandLine(int argc, char** argv, const CWinApp& app) {
    // QCoreApplication may take out arguments of its own: it gets a copy,
    // so QApplication still finds all of them.
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    int count = argc;
    QCoreApplication core(count, arguments.data());
    return ParseCommandLine(QCoreApplication::arguments(),
                            QString::fromStdString(app.m_description.str()),
                            QString::fromStdString(app.m_filesDescription.str()),
                            QString::fromStdString(app.m_version.str()));
}

// `path` from the current folder when it is relative, without "." segments
// or doubled slashes; ".." stays, as links decide where it leads.
CString FromCurrentFolder(const CString& path) {
    std::string full = path.str();
    if (!full.starts_with('/'))
        full = QDir::currentPath().toStdString() + "/" + full;
    const std::optional<FolderAndNames> split = SplitIntoOneFolder({full});
    if (!split)
        return CString(full);
    return CString(JoinFolderAndName(split->folder, split->names.front()));
}

} // namespace

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    const CCommandLineInfo commandLine = ReadCommandLine(argc, argv, *app);
    switch (commandLine.action) {
    case CCommandLineInfo::Action::ShowHelp:
    case CCommandLineInfo::Action::ShowVersion:
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CCommandLineInfo::Action::Fail:
        std::fputs(commandLine.output.toLocal8Bit().constData(), stderr);
        return 1;
    case CCommandLineInfo::Action::Run:
        break;
    }
    app->m_commandLineFiles.clear();
    for (const CString& file : commandLine.files)
        app->m_commandLineFiles.push_back(FromCurrentFolder(file));

    QApplication application(argc, argv);
    app->SetNamesFromExecutable(CString(QApplication::applicationFilePath().toStdString()));
    QApplication::setApplicationName(QString::fromStdString(app->m_pszAppName.str()));
    const MessageBoxHandler previous = SetMessageBoxHandler(ShowQtMessageBox);
    WatchForTermination(&application);

    app->InitInstance();

    // The main window lives inside InitInstance; it must not be referred to
    // once that has returned.
    app->m_pMainWnd = nullptr;
    SetMessageBoxHandler(previous);
    return 0;
}
