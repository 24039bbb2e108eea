// SPDX-License-Identifier: MIT
#include "platform/gui/background_run.h"

#include "platform/core/cstring.h"
#include "platform/core/message_box.h"
#include "platform/core/termination.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <QEventLoop>
#include <QTimer>

namespace {

// What the work's thread hands to the dialog's thread: a message box to show
// and, at the end, that the work has returned. Handed over under a lock the
// dialog's thread polls, rather than through Qt's queued calls, so that
// ThreadSanitizer sees every handover.
class Mailbox {
public:
    struct Request {
        CString text;
        unsigned type;
    };

    // On the work's thread: asks for a box and waits until it is answered;
    // once the mailbox is closed, every box is answered OK at once.
    int Ask(const CString& text, unsigned type) {
        std::unique_lock guard(m_lock);
        if (m_closed)
            return IDOK;
        m_request = Request{text, type};
        m_answered.wait(guard, [this] { return m_answer.has_value() || m_closed; });
        m_request.reset();
        return std::exchange(m_answer, std::nullopt).value_or(IDOK);
    }
    void Finish() {
        std::lock_guard guard(m_lock);
        m_finished = true;
    }

    // On the dialog's thread.
    std::optional<Request> TakeRequest() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_request, std::nullopt);
    }
    void Answer(int answer) {
        {
            std::lock_guard guard(m_lock);
            m_answer = answer;
        }
        m_answered.notify_one();
    }
    bool Finished() {
        std::lock_guard guard(m_lock);
        return m_finished;
    }
    // No box will be shown any more: the process is about to end.
    void Close() {
        {
            std::lock_guard guard(m_lock);
            m_closed = true;
        }
        m_answered.notify_one();
    }

private:
    std::mutex m_lock; // guards every field below
    std::condition_variable m_answered;
    std::optional<Request> m_request;
    std::optional<int> m_answer;
    bool m_finished = false;
    bool m_closed = false;
};

// Runs `action` when the scope ends, on every path.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> m_action;
};

std::atomic<BackgroundRun::ClockFunction> g_clock{&std::chrono::steady_clock::now};

// The run under way, for the ending of the process: set and cleared by Run
// on the dialog's thread; read there, and by whichever thread calls exit().
struct ActiveRun {
    BackgroundRun* run;
    Mailbox* mailbox;
    std::jthread* worker;
    std::thread::id dialogThread;
};
std::atomic<ActiveRun*> g_active{nullptr};

} // namespace

// Ends the work on every path out of Run: on one that leaves before the work
// has returned (a failure of the event loop itself), the work is asked to
// stop and every box it waits for is answered, so that the join returns.
class BackgroundRun::WorkerEnd {
public:
    WorkerEnd(BackgroundRun& run, Mailbox& mailbox, std::jthread& worker)
        : m_run(run), m_mailbox(mailbox), m_worker(worker) {}
    ~WorkerEnd() {
        if (!m_worker.joinable())
            return;
        g_active = nullptr;
        m_run.StopWork();
        m_mailbox.Close();
        m_worker.join();
    }
    WorkerEnd(const WorkerEnd&) = delete;
    WorkerEnd& operator=(const WorkerEnd&) = delete;

private:
    BackgroundRun& m_run;
    Mailbox& m_mailbox;
    std::jthread& m_worker;
};

// A process that ends through exit() in the middle of a run (the window
// system's library does so when the display is lost) stops the run first and
// waits until it has removed what it had begun. Only on the dialog's thread:
// a worker that calls exit() cannot wait for itself.
void BackgroundRun::StopAtExit() {
    ActiveRun* active = g_active.load();
    if (active == nullptr || std::this_thread::get_id() != active->dialogThread)
        return;
    g_active.store(nullptr);
    active->run->StopWork();
    active->mailbox->Close();
    active->worker->join();
}

bool BackgroundRun::InProgress() {
    return g_active.load() != nullptr;
}

BackgroundRun::ClockFunction BackgroundRun::SetClock(ClockFunction clock) {
    return g_clock.exchange(clock);
}

void BackgroundRun::StartClock() {
    std::lock_guard guard(m_clockLock);
    m_started = g_clock.load()();
    m_paused = {};
    m_pausedSince.reset();
}

void BackgroundRun::PauseClock() {
    std::lock_guard guard(m_clockLock);
    m_pausedSince = g_clock.load()();
}

void BackgroundRun::ResumeClock() {
    std::lock_guard guard(m_clockLock);
    if (m_pausedSince)
        m_paused += g_clock.load()() - *std::exchange(m_pausedSince, std::nullopt);
}

BackgroundRun::Clock::duration BackgroundRun::WorkingTime() const {
    std::lock_guard guard(m_clockLock);
    return m_pausedSince.value_or(g_clock.load()()) - m_started - m_paused;
}

int BackgroundRun::ShowFromWork(const CString& text, unsigned type) {
    if (!m_askDialogThread)
        return AfxMessageBox(text, type);
    return m_askDialogThread(text, type);
}

void BackgroundRun::Run(const std::function<void()>& work) {
    Mailbox mailbox;
    const std::thread::id dialogThread = std::this_thread::get_id();
    StartClock();
    // The work's clock stands still while it waits for an answer. Set before
    // the work's thread starts and cleared after it has ended.
    m_askDialogThread = [&](const CString& text, unsigned type) {
        if (std::this_thread::get_id() == dialogThread)
            return AfxMessageBox(text, type);
        PauseClock();
        const int answer = mailbox.Ask(text, type);
        ResumeClock();
        return answer;
    };
    const ScopeExit forget([this] { m_askDialogThread = nullptr; });

    // Written by the work's thread before it finishes, read here after join.
    std::exception_ptr workFailure;
    std::jthread worker([&] {
        try {
            work();
        } catch (...) {
            workFailure = std::current_exception();
        }
        mailbox.Finish();
    });
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit([] { StopAtExit(); }); });
    ActiveRun active{this, &mailbox, &worker, dialogThread};
    g_active = &active;
    const WorkerEnd workerEnd(*this, mailbox, worker);

    QEventLoop loop;
    QTimer poll;
    bool finished = false;
    bool inputAllowed = false;
    bool answering = false; // a box is open and runs its own loop meanwhile
    bool terminating = false;
    std::exception_ptr dialogFailure;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The process is asked to end: the work stops as after a Cancel, and
        // no box is shown any more; one open now is answered at once.
        if (TerminationRequested() && !terminating) {
            terminating = true;
            StopWork();
            mailbox.Close();
        }
        if (answering)
            return;
        // Nothing may leave through Qt's event loop: a failure here is kept
        // and raised once the work has returned.
        try {
            if (auto request = mailbox.TakeRequest()) {
                answering = true;
                const int answer = AfxMessageBox(request->text, request->type);
                answering = false;
                mailbox.Answer(answer);
            }
            if (mailbox.Finished()) {
                finished = true;
                loop.exit();
            } else if (!dialogFailure && OnTick(WorkingTime()) && !inputAllowed) {
                inputAllowed = true;
                loop.exit(); // again, now taking input
            }
        } catch (...) {
            if (answering) {
                answering = false;
                mailbox.Answer(IDOK);
            }
            dialogFailure = std::current_exception();
        }
    });
    poll.start(kPollInterval);
    while (!finished)
        loop.exec(inputAllowed ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    g_active = nullptr;
    worker.join();
    // What the work had begun is undone; now the process ends as asked.
    if (TerminationRequested())
        EndProcessForTermination();

    if (workFailure)
        std::rethrow_exception(workFailure);
    if (dialogFailure)
        std::rethrow_exception(dialogFailure);
}
