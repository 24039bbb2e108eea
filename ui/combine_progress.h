// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"
#include "platform/core/cstring.h"
#include "platform/gui/background_run.h"
#include "ui/time_left.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QPointer>
#include <QString>

class QWidget;
class ProgressWindow;
class StrayInputGuard;

// The Combine button's run on a thread of its own. Once the run has taken
// kQuietTime, a progress window opens over the main dialog (modal, like the
// run before it) and shows which source is being worked on, a bar over the
// whole run (an expanded copy counted by its size as it is appended) and the
// time left; Cancel, Esc or closing it stops the run. A run that ends sooner
// shows nothing. Input meant for the progress window
// (the second click of a double-click on Cancel, a second Esc) never reaches
// the main dialog once the window has gone.
class CombineProgress : public BackgroundRun, public RunObserver {
public:
    static constexpr std::chrono::seconds kQuietTime{1};
    // The quiet time every later run waits before its window opens:
    // kQuietTime unless a test put another in its place. Returns the one it
    // replaces. Call it on the dialog's thread, between runs.
    static std::chrono::steady_clock::duration
    SetQuietTime(std::chrono::steady_clock::duration quietTime);

    explicit CombineProgress(QWidget* owner);
    ~CombineProgress() override;

    // Runs `work` with this object as its observer and returns when it has
    // returned, raising here again whatever it raised (CRunStopped after a
    // Cancel). Call it on the dialog's thread.
    void Run(const std::function<void(RunObserver& observer)>& work);

    // Called on the run's thread.
    void RunStarted(std::size_t sourceCount, std::uint64_t totalBytes) override;
    void StepStarted(std::size_t index, const CString& source, Step step) override;
    void BytesDone(std::uint64_t bytes) override;
    bool StopRequested() override;
    void WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes) override;
    void BytesExpanded(std::uint64_t bytes) override;
    void CopyBytesAppended(std::uint64_t bytes) override;
    // Shown in a message box over the dialog, at once; the run waits for OK.
    void SourceDone(const SourceOutcome& outcome) override;
    void RunRefused(const RunRefusal& refusal) override;

protected:
    bool OnTick(std::chrono::steady_clock::duration elapsed) override;
    void StopWork() override;

private:
    // Where the run stands; copied out under the lock for each redraw.
    struct State {
        std::size_t sourceCount = 0;
        std::size_t index = 0;
        CString source;
        Step step = Step::appending;
        bool started = false;      // a step has begun
        TimeLeftEstimate estimate; // also the share of the work done
    };

    State Snapshot();

    QWidget* const m_owner;
    std::mutex m_lock; // guards m_state
    State m_state;
    std::atomic<bool> m_stopRequested{false};
    // The window, made on the dialog's thread when it is first needed.
    std::unique_ptr<ProgressWindow> m_window;
    // Made with the window; keeps what follows a Cancel off the main dialog.
    QPointer<StrayInputGuard> m_guard;
};

// What the progress window says, as functions of where the run stands.
// "Joining 3 of 7: gfs-t12z.grb.bz2": the file's name without its folder.
QString JoiningText(std::size_t index, std::size_t sourceCount, const CString& source);
// "Expanding" or "Appending".
QString StepText(RunObserver::Step step);
// "About 40 seconds left", or empty while no estimate can be given.
QString TimeLeftText(std::optional<std::chrono::steady_clock::duration> left);
