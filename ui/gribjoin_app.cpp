// SPDX-License-Identifier: MIT
#include "ui/gribjoin_app.h"

#include "ui/gribjoin_dlg.h"
#include "ui/res/version.h"
#include "ui/texts/user_texts.h"
#include "ui/texts/window_texts.h"

#include <QApplication>

CGribJoinApp::CGribJoinApp() {
    m_helpFolder = GRIBJOIN_HELP_FOLDER;
    m_description = CommandLineDescriptionText(GRIBJOIN_DESCRIPTION);
    m_filesDescription = FilesArgumentText();
    m_helpFailureText = HelpFailureText();
    m_version = GRIBJOIN_VERSION;
}

bool CGribJoinApp::InitInstance() {
    QApplication::setApplicationVersion(QStringLiteral(GRIBJOIN_VERSION));
    // The desktop knows the program by one id: its desktop entry's name, the
    // application id of its Wayland windows and, through the application
    // name, the class of its X11 windows (WM_CLASS), which the desktop entry
    // names as StartupWMClass. Message boxes keep the executable's name.
    QApplication::setApplicationName(QStringLiteral(GRIBJOIN_APP_ID));
    QApplication::setDesktopFileName(QStringLiteral(GRIBJOIN_APP_ID));

    CGribJoinDlg dialog;
    dialog.m_sourcesToOpen = m_commandLineFiles;
    QApplication::setWindowIcon(dialog.m_hIcon);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // The program ends when its dialog has closed.
    return false;
}
