// SPDX-License-Identifier: MIT
#include "tests/support/watcher.h"

#include <utility>

Watcher::Watcher(std::function<void()> act) {
    // Connected without a context object, so `act` runs on the thread of the timer's event loop,
    // including nested modal loops.
    QObject::connect(&m_timer, &QTimer::timeout, std::move(act));
    m_timer.start(10);
}
