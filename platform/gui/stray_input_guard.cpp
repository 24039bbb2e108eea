// SPDX-License-Identifier: MIT
#include "platform/gui/stray_input_guard.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWindow>

namespace {

bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// How long after its first half the second half of a double-click or of a
// double key press may come.
int GestureInterval() {
    const QStyleHints* hints = QGuiApplication::styleHints();
    return std::max(hints->mouseDoubleClickInterval(), hints->keyboardInputInterval());
}

} // namespace

StrayInputGuard::StrayInputGuard(QWidget* guarded) : QObject(guarded), m_guarded(guarded) {
    m_grace.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, &StrayInputGuard::GraceOver);
    qApp->installEventFilter(this);
}

StrayInputGuard::~StrayInputGuard() {
    qApp->removeEventFilter(this);
}

void StrayInputGuard::Release() {
    if (m_released)
        return;
    m_released = true;
    m_grace.start(GestureInterval());
}

bool StrayInputGuard::eventFilter(QObject* receiver, QEvent* event) {
    if (m_over || !IsInput(event->type()))
        return false;
    if (!m_released) {
        // Only the keys held on the upper window can go on after it.
        const bool press = event->type() == QEvent::KeyPress;
        if (press || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat())
                return false;
            if (press) {
                m_heldKeys.insert(key->key());
                m_gestureKeys.insert(key->key());
            } else {
                m_heldKeys.erase(key->key());
            }
        }
        return false;
    }
    if (ContinuesHeldKey(event)) {
        m_waitingForHeldKey = false;
        m_grace.start(GestureInterval());
    }
    return AimedAtGuarded(receiver);
}

void StrayInputGuard::GraceOver() {
    if (m_heldKeys.empty() || m_waitingForHeldKey) {
        End();
        return;
    }
    m_waitingForHeldKey = true;
    m_grace.start(kHeldKeyPatience);
}

// A key of the gesture goes on: its auto-repeat, its release, or a press
// again. Some keyboards' repeats come as plain presses, without releases
// between them, or as releases and presses that are not marked as repeats.
bool StrayInputGuard::ContinuesHeldKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (m_gestureKeys.count(key->key()) == 0)
        return false;
    if (event->type() == QEvent::KeyPress)
        m_heldKeys.insert(key->key());
    else if (!key->isAutoRepeat())
        m_heldKeys.erase(key->key());
    return true;
}

bool StrayInputGuard::AimedAtGuarded(QObject* receiver) const {
    if (m_guarded == nullptr)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window() == m_guarded->window();
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window == m_guarded->window()->windowHandle();
    return false;
}

void StrayInputGuard::End() {
    m_over = true;
    qApp->removeEventFilter(this);
    deleteLater();
}
