// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Watches for modal message boxes while it lives: records each one's
// caption, text and icon, then presses its OK button (or the answer the test
// chose, for a question), so a test can run code that opens boxes and assert
// afterwards that they really appeared.
class ModalCatcher : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QWidget* owner;
        bool applicationModal;
        bool ownerVisible; // the owner was on the screen when the box appeared
        QMessageBox::StandardButtons buttons;
    };

    ModalCatcher();
    // The button pressed in a box that has it (Yes or No for a question);
    // OK in any other.
    void Answer(QMessageBox::StandardButton answer) { m_answer = answer; }
    const std::vector<Box>& boxes() const { return m_boxes; }
    QStringList texts() const;

private:
    void Poll();

    QTimer m_timer;
    std::vector<Box> m_boxes;
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};
