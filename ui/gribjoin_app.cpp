// SPDX-License-Identifier: MIT
#include "ui/gribjoin_app.h"

#include "ui/gribjoin_dlg.h"
#include "ui/res/version.h"

#include <QApplication>

CGribJoinApp::CGribJoinApp() {
    m_helpFolder = GRIBJOIN_HELP_FOLDER;
    m_description = GRIBJOIN_DESCRIPTION ". The window opens with the FILEs given as the "
                                         "files to join, in their order.";
    m_version = GRIBJOIN_VERSION;
}

bool CGribJoinApp::InitInstance() {
    QApplication::setApplicationVersion(QStringLiteral(GRIBJOIN_VERSION));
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
