// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <QTimer>

// Calls `act` every 10 ms while it lives, on the thread that made it, also
// inside modal loops (a run's, its windows', a message box's), so a test can
// look at and drive windows that block the code it called.
class Watcher {
public:
    explicit Watcher(std::function<void()> act);

private:
    QTimer m_timer;
};
