// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Runs a long command's work on a thread of its own while the dialog's thread
// keeps the windows alive.
//
// A run is never cut short by the end of the process: when the process is
// asked to end (a termination signal) the work is stopped, Run waits for it
// to return and then ends the process as the signal would have; when the
// process ends through exit() during the run (the display is lost), the work
// is stopped and waited for before exit() goes on.
//
// The work's thread makes no Qt call at all: a message box it asks for
// (ShowFromWork) is handed to the dialog's thread, shown there through
// AfxMessageBox, and the work waits for the answer. The dialog's thread
// collects such requests, and the end of the work, every kPollInterval; Qt's
// own queued calls would do the same, but they hand the data over inside Qt,
// where ThreadSanitizer cannot see it.
class BackgroundRun {
public:
    static constexpr std::chrono::milliseconds kPollInterval{10};

    using Clock = std::chrono::steady_clock;
    using ClockFunction = Clock::time_point (*)();
    // The clock that every run measures its working time with, the steady
    // clock unless a test put one of its own in its place; returns the
    // clock it replaces.
    static ClockFunction SetClock(ClockFunction clock);

    // True while a Run is under way on the dialog's thread.
    static bool InProgress();

    virtual ~BackgroundRun() = default;

    // Runs `work` and returns when it has returned, raising here again
    // whatever it raised. User input is held back (not lost) until OnTick
    // says a window that takes it is up, so a short run behaves as if it ran
    // on this thread. Call it on the dialog's thread only.
    void Run(const std::function<void()>& work);

protected:
    // Called on the dialog's thread every kPollInterval while the work runs,
    // with its WorkingTime(). Returns true once a window that takes the
    // user's input (a progress window with Cancel) is up.
    virtual bool OnTick(Clock::duration elapsed) = 0;

    // Asks the work to stop as a Cancel stops it. Called on the dialog's
    // thread when the process is asked to end (TerminationRequested()) or
    // ends through exit() during the run; Run then waits for the work to
    // return before the process ends.
    virtual void StopWork() = 0;

    // How long the work has run: the time since Run began, without the time
    // it spent waiting for the answer to a message box. Any thread.
    Clock::duration WorkingTime() const;

    // Shows `text` in a message box (AfxMessageBox's `type`) on the dialog's
    // thread and returns the button pressed; the work waits meanwhile, and
    // its clock stands still. Call it from the work (or the dialog's thread).
    // Once the process is about to end, every box is answered OK at once.
    int ShowFromWork(const CString& text, unsigned type);

private:
    class WorkerEnd;

    static void StopAtExit();
    void StartClock();
    void PauseClock();
    void ResumeClock();

    // Set by Run while the work runs; read by the work's thread, which
    // starts after it is set and is joined before it is cleared.
    std::function<int(const CString&, unsigned)> m_askDialogThread;

    mutable std::mutex m_clockLock; // guards the three fields below
    Clock::time_point m_started{};
    Clock::duration m_paused{};
    std::optional<Clock::time_point> m_pausedSince;
};
