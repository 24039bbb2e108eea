// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

// Runs a long command's work on a thread of its own while the dialog's thread
// keeps the windows alive.
//
// The work's thread makes no Qt call at all: a message box it asks for
// (AfxMessageBox) is handed to the dialog's thread, shown there by the
// handler that was installed, and the work waits for the answer. The
// dialog's thread collects such requests, and the end of the work, every
// kPollInterval; Qt's own queued calls would do the same, but they hand the
// data over inside Qt, where ThreadSanitizer cannot see it.
class BackgroundRun {
public:
    static constexpr std::chrono::milliseconds kPollInterval{10};

    virtual ~BackgroundRun() = default;

    // Runs `work` and returns when it has returned, raising here again
    // whatever it raised. User input is held back (not lost) until OnTick
    // says a window that takes it is up, so a short run behaves as if it ran
    // on this thread. Call it on the dialog's thread only.
    void Run(const std::function<void()>& work);

protected:
    // Called on the dialog's thread every kPollInterval while the work runs,
    // with the time since it started. Returns true once a window that takes
    // the user's input (a progress window with Cancel) is up.
    virtual bool OnTick(std::chrono::steady_clock::duration elapsed) = 0;
};
