// SPDX-License-Identifier: MIT
#pragma once

#include <set>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Keeps the rest of a gesture made on a window that closes from reaching the
// window beneath it. A double-click on a button that lies over another, a
// key pressed twice or held: once the upper window has gone, the second
// half would land on the lower window and run a command the user never
// aimed at it.
//
// Made while the upper window is up, the guard notes the keys pressed on it.
// From Release() on, the input aimed at `guarded` (the window beneath, its
// controls included) is swallowed for the platform's double-click and key
// interval. A key pressed on the upper window holds the guard longer: each
// auto-repeat, release or new press of it starts the interval again, and
// while it is down the guard waits up to kHeldKeyPatience for a word from it
// (a keyboard's first repeat comes late; the release may go to another
// program). Then the guard removes itself; it dies
// with `guarded` at the latest. Lives on the dialog's thread.
class StrayInputGuard : public QObject {
public:
    // Longer than a keyboard's usual delay before its first auto-repeat.
    static constexpr int kHeldKeyPatience = 1000; // milliseconds

    explicit StrayInputGuard(QWidget* guarded);
    ~StrayInputGuard() override;

    // The upper window has gone: the guard starts to swallow, and ends itself
    // when the gesture is over.
    void Release();

    // True while input aimed at the guarded window is swallowed.
    bool Swallowing() const { return m_released && !m_over; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool AimedAtGuarded(QObject* receiver) const;
    // True for a key event of a key pressed on the upper window.
    bool ContinuesHeldKey(QEvent* event);
    void GraceOver();
    void End();

    QPointer<QWidget> m_guarded;
    QTimer m_grace;
    // The keys pressed on the upper window, and those of them down now.
    std::set<int> m_gestureKeys;
    std::set<int> m_heldKeys;
    bool m_released = false;
    bool m_waitingForHeldKey = false;
    bool m_over = false;
};
