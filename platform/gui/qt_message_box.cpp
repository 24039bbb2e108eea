// SPDX-License-Identifier: MIT
#include "platform/gui/qt_message_box.h"

#include "platform/core/message_box.h"
#include "platform/gui/cdialog.h"
#include "platform/gui/cwinapp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

QMessageBox::Icon IconFor(unsigned type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONSTOP:
        return QMessageBox::Critical;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::Warning;
    }
}

} // namespace

int ShowQtMessageBox(const CString& text, unsigned type) {
    CWinApp* app = AfxGetApp();
    QWidget* owner = app ? app->m_pMainWnd : nullptr;
    const QString caption = app ? QString::fromStdString(app->m_pszAppName.str()) : QString();

    const bool question = (type & MB_TYPEMASK) == MB_YESNO;
    QMessageBox box(IconFor(type), caption, QString::fromStdString(text.str()),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    // A question starts on No, as the save dialog's does: Enter alone
    // replaces nothing. Esc and the close button answer No.
    if (question)
        box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    // Modal for the whole application, so no command of the owner can start
    // while the box waits.
    box.setWindowModality(Qt::ApplicationModal);
    // The keyboard focus goes back where it was once the box has closed,
    // whatever the window system does with the activation.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    const int pressed = box.exec();
    if (owner && owner->isVisible())
        owner->activateWindow();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
    if (!question)
        return IDOK;
    return pressed == QMessageBox::Yes ? IDYES : IDNO;
}
