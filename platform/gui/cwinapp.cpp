// SPDX-License-Identifier: MIT
#include "platform/gui/cwinapp.h"

#include "platform/core/message_box.h"
#include "platform/gui/qt_message_box.h"
#include "platform/gui/termination_watch.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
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

void CWinApp::WinHelp(unsigned context) {
    const QFileInfo helpFile(QString::fromStdString(m_pszHelpFilePath.str()));
    QUrl page = QUrl::fromLocalFile(helpFile.absoluteFilePath());
    page.setFragment(QStringLiteral("context-0x%1").arg(context, 0, 16));
    // For a local file the desktop's opener (xdg-open) picks the program.
    if (!helpFile.isFile() || !QDesktopServices::openUrl(page))
        AfxMessageBox("Failed to launch help.");
}

int AfxWinMain(int argc, char** argv) {
    QApplication application(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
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
