// SPDX-License-Identifier: MIT
#include "platform/gui/background_run.h"

#include "platform/core/cstring.h"
#include "platform/core/message_box.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <QEventLoop>
#include <QTimer>

namespace {

// What the work's thread hands to the dialog's thread: a message box to show
// and, at the end, that the work has returned.
class Mailbox {
public:
    struct Request {
        CString text;
        unsigned type;
    };

    // On the work's thread: asks for a box and waits until it is answered.
    int Ask(const CString& text, unsigned type) {
        std::unique_lock guard(m_lock);
        m_request = Request{text, type};
        m_answered.wait(guard, [this] { return m_answer.has_value(); });
        return *std::exchange(m_answer, std::nullopt);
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

private:
    std::mutex m_lock; // guards every field below
    std::condition_variable m_answered;
    std::optional<Request> m_request;
    std::optional<int> m_answer;
    bool m_finished = false;
};

// Puts the message-box handler that was installed back when the run ends.
class HandlerRestorer {
public:
    explicit HandlerRestorer(MessageBoxHandler previous) : m_previous(std::move(previous)) {}
    ~HandlerRestorer() { SetMessageBoxHandler(std::move(m_previous)); }
    HandlerRestorer(const HandlerRestorer&) = delete;
    HandlerRestorer& operator=(const HandlerRestorer&) = delete;

private:
    MessageBoxHandler m_previous;
};

std::atomic<BackgroundRun::ClockFunction> g_clock{&std::chrono::steady_clock::now};

} // namespace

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

void BackgroundRun::Run(const std::function<void()>& work) {
    Mailbox mailbox;
    const std::thread::id dialogThread = std::this_thread::get_id();
    // The handler that shows boxes on this thread; without one, text goes to
    // standard error, which the work's thread may write itself.
    const MessageBoxHandler show = SetMessageBoxHandler({});
    HandlerRestorer restorer(show);
    StartClock();
    // The work's clock stands still while it waits for an answer.
    if (show)
        SetMessageBoxHandler([&](const CString& text, unsigned type) {
            if (std::this_thread::get_id() == dialogThread)
                return show(text, type);
            PauseClock();
            const int answer = mailbox.Ask(text, type);
            ResumeClock();
            return answer;
        });

    // Written by the work's thread before it finishes, read here after join.
    std::exception_ptr workFailure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            workFailure = std::current_exception();
        }
        mailbox.Finish();
    });

    QEventLoop loop;
    QTimer poll;
    bool finished = false;
    bool inputAllowed = false;
    bool answering = false; // a box is open and runs its own loop meanwhile
    std::exception_ptr dialogFailure;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answering)
            return;
        // Nothing may leave through Qt's event loop: a failure here is kept
        // and raised once the work has returned.
        try {
            if (auto request = mailbox.TakeRequest()) {
                answering = true;
                const int answer = show(request->text, request->type);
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
    worker.join();

    if (workFailure)
        std::rethrow_exception(workFailure);
    if (dialogFailure)
        std::rethrow_exception(dialogFailure);
}
