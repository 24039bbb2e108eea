// SPDX-License-Identifier: MIT
#include "tests/support/modal_catcher.h"

#include <QApplication>
#include <QPushButton>

ModalCatcher::ModalCatcher() {
    // A 10 ms poll. The timer also fires inside the nested event loop a modal box runs, which is
    // when boxes are there to find.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalCatcher::Poll);
    m_timer.start();
}

QStringList ModalCatcher::texts() const {
    QStringList result;
    for (const auto& box : m_boxes)
        result << box.text;
    return result;
}

void ModalCatcher::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // No modal box, or one not yet shown: wait for the next tick.
    if (box == nullptr || !box->isVisible())
        return;
    QWidget* owner = box->parentWidget();
    m_boxes.push_back({box->windowTitle(), box->text(), box->icon(), owner,
                       box->windowModality() == Qt::ApplicationModal,
                       owner != nullptr && owner->isVisible(), box->standardButtons()});
    // A question no answer was chosen for is answered No.
    QAbstractButton* answer = box->button(m_answer);
    // The answer falls back from the chosen button to Ok and then to No. A catcher told Yes that
    // meets an OK-only box presses Ok; a Yes/No question with the default Ok answer gets No.
    for (const QMessageBox::StandardButton other : {QMessageBox::Ok, QMessageBox::No}) {
        if (answer == nullptr)
            answer = box->button(other);
    }
    // A box offering none of these buttons is rejected, so the code under test still gets control
    // back.
    if (answer)
        answer->click();
    else
        box->reject();
}
