// SPDX-License-Identifier: MIT
#include "ui/combine_progress.h"

#include "platform/core/message_box.h"
#include "platform/core/termination.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/stray_input_guard.h"
#include "ui/texts/user_texts.h"
#include "ui/texts/window_texts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kBarSteps = 1000;

// Read by OnTick and set by SetQuietTime, both on the dialog's thread.
std::chrono::steady_clock::duration g_quietTime = CombineProgress::kQuietTime;

// `index` counts from zero. The prefix counts from one, so index 2 of 7 reads "Joining 3 of 7: ".
QString JoiningPrefix(std::size_t index, std::size_t sourceCount) {
    return QString::fromStdString(JoiningPrefixText(index, sourceCount));
}

// Keeps only the part of the path after its last folder.
QString FileNameOf(const CString& source) {
    return QFileInfo(QString::fromStdString(source.str())).fileName();
}

// A line that ends in a file's name: a name too long for the line loses its
// middle, so that its start and its end (the extension) stay in view. Its
// width is the window's, never the text's; the whole text is its tooltip and
// its accessible name.
class NameLabel : public QLabel {
public:
    // The Ignored horizontal policy stops a long name from widening the window. Plain text keeps a
    // name from being read as markup.
    explicit NameLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // OnTick calls Show on every tick. An unchanged prefix and name return here, so the tooltip is
    // not reset and the text is not elided again.
    void SetText(const QString& prefix, const QString& name) {
        if (prefix == m_prefix && name == m_name)
            return;
        m_prefix = prefix;
        m_name = name;
        setToolTip(prefix + name);
        setAccessibleName(prefix + name);
        Elide();
    }

protected:
    // A change of width means the name is elided again from its whole text.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    // Only the name is shortened; the prefix always stays whole. The room left for the name is
    // held at 0 when the prefix alone fills the width.
    void Elide() {
        const QFontMetrics metrics = fontMetrics();
        const int room = contentsRect().width() - metrics.horizontalAdvance(m_prefix);
        setText(m_prefix + metrics.elidedText(m_name, Qt::ElideMiddle, std::max(room, 0)));
    }

    // Kept whole, so each elision starts again from the full name rather than from an already
    // shortened one.
    QString m_prefix;
    QString m_name;
};

} // namespace

// The small window over the main dialog while a long run goes on. It never
// closes itself: Cancel, Esc and the close button only ask the run to stop,
// and the window goes when the run has ended.
class ProgressWindow : public QDialog {
public:
    // CustomizeWindowHint with only the title and close hints leaves the window without minimise
    // or maximise buttons.
    ProgressWindow(QWidget* owner, std::function<void()> onCancel)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
          m_onCancel(std::move(onCancel)) {
        setObjectName(QStringLiteral("progressWindow"));
        if (const CWinApp* app = AfxGetApp())
            setWindowTitle(QString::fromStdString(app->m_pszAppName.str()));
        // Application-modal, so the main dialog takes no input while the window is up.
        setWindowModality(Qt::ApplicationModal);

        m_joining->setObjectName(QStringLiteral("joiningLabel"));
        m_step->setObjectName(QStringLiteral("stepLabel"));
        m_step->setTextFormat(Qt::PlainText);
        m_bar->setObjectName(QStringLiteral("progressBar"));
        m_bar->setRange(0, kBarSteps);
        m_bar->setAccessibleName(QString::fromStdString(ProgressBarName()));
        m_timeLeft->setObjectName(QStringLiteral("timeLeftLabel"));
        // Cancel goes through reject, the same path as Esc and the close button.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
        connect(buttons, &QDialogButtonBox::rejected, this, &ProgressWindow::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_joining);
        layout->addWidget(m_step);
        layout->addWidget(m_bar);
        layout->addWidget(m_timeLeft);
        layout->addWidget(buttons);
        // About 50 average characters wide, so a name has room before it is elided.
        setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    }

    // `source` is empty before the first step.
    void Show(std::size_t index, std::size_t sourceCount, const CString& source,
              const QString& step, int barValue, const QString& timeLeft) {
        // Before the first step, the joining line is blank.
        if (source.IsEmpty())
            m_joining->SetText({}, {});
        else
            m_joining->SetText(JoiningPrefix(index, sourceCount), FileNameOf(source));
        // After a Cancel, the cancelling text stays in place, even though later ticks still pass
        // in the current step.
        m_step->setText(m_cancelled ? QString::fromStdString(CancellingText()) : step);
        m_bar->setValue(barValue);
        m_timeLeft->setText(timeLeft);
    }

    // Esc, Cancel and the close button.
    void reject() override {
        // Only the first request calls m_onCancel. QDialog::reject is never called, so the window
        // stays open until the run has ended.
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_step->setText(QString::fromStdString(CancellingText()));
        m_onCancel();
    }

private:
    std::function<void()> m_onCancel;
    bool m_cancelled = false;
    // These members are children of the window, made before the constructor body runs and deleted
    // with the window.
    NameLabel* m_joining = new NameLabel(this);
    QLabel* m_step = new QLabel(this);
    QProgressBar* m_bar = new QProgressBar(this);
    QLabel* m_timeLeft = new QLabel(this);
};

CombineProgress::CombineProgress(QWidget* owner) : m_owner(owner) {}

// The window goes first. The QPointer guard is null if the guard has already been deleted.
CombineProgress::~CombineProgress() {
    m_window.reset();
    if (m_guard)
        m_guard->Release();
}

// `work` is captured by reference; this holds because Run returns only after the work has
// returned.
void CombineProgress::Run(const std::function<void(RunObserver& observer)>& work) {
    BackgroundRun::Run([&] { work(*this); });
}

// The total is the estimate's: the work ahead, told before, and the copies.
void CombineProgress::RunStarted(std::size_t sourceCount, std::uint64_t) {
    // totalBytes is not used. The estimate's total is built from WorkAhead and from the copies as
    // they are appended.
    std::lock_guard guard(m_lock);
    m_state.sourceCount = sourceCount;
}

void CombineProgress::StepStarted(std::size_t index, const CString& source, Step step) {
    // The time is read before the lock is taken, so the locked part is only the update of the
    // state.
    const auto now = WorkingTime();
    std::lock_guard guard(m_lock);
    m_state.estimate.StepStarted(now, index, step);
    m_state.index = index;
    m_state.source = source;
    m_state.step = step;
    // Lets OnTick tell a real step at index 0 from the state before any step has begun.
    m_state.started = true;
}

void CombineProgress::BytesDone(std::uint64_t bytes) {
    const auto now = WorkingTime();
    std::lock_guard guard(m_lock);
    m_state.estimate.BytesRead(now, bytes);
}

void CombineProgress::WorkAhead(std::uint64_t compressedBytes, std::uint64_t plainBytes) {
    std::lock_guard guard(m_lock);
    m_state.estimate.WorkAhead(compressedBytes, plainBytes);
}

void CombineProgress::BytesExpanded(std::uint64_t bytes) {
    const auto now = WorkingTime();
    std::lock_guard guard(m_lock);
    m_state.estimate.BytesExpanded(now, bytes);
}

void CombineProgress::CopyBytesAppended(std::uint64_t bytes) {
    const auto now = WorkingTime();
    std::lock_guard guard(m_lock);
    m_state.estimate.CopyBytesAppended(now, bytes);
}

void CombineProgress::SourceDone(const SourceOutcome& outcome) {
    // An outcome with nothing to tell opens no message box.
    if (const CString text = OutcomeText(outcome); !text.IsEmpty())
        ShowFromWork(text, MB_OK);
}

void CombineProgress::RunRefused(const RunRefusal& refusal) {
    ShowFromWork(RefusalText(refusal), MB_OK);
}

// Also when the process is asked to end: the run stops at once, without
// waiting for the dialog's thread to pass the request on.
bool CombineProgress::StopRequested() {
    // Relaxed order is enough: the flag carries no other data with it.
    return m_stopRequested.load(std::memory_order_relaxed) || TerminationRequested();
}

void CombineProgress::StopWork() {
    // Sets the same flag as the window's Cancel.
    m_stopRequested.store(true, std::memory_order_relaxed);
}

CombineProgress::State CombineProgress::Snapshot() {
    std::lock_guard guard(m_lock);
    // A copy, so that drawing happens without holding the lock.
    return m_state;
}

std::chrono::steady_clock::duration
CombineProgress::SetQuietTime(std::chrono::steady_clock::duration quietTime) {
    return std::exchange(g_quietTime, quietTime);
}

bool CombineProgress::OnTick(std::chrono::steady_clock::duration elapsed) {
    // Within the quiet time nothing is made or shown.
    if (elapsed < g_quietTime)
        return false;
    const State state = Snapshot();
    // The window and the guard are made once, on the first tick after the quiet time. Later ticks
    // only update the window.
    if (!m_window) {
        m_window = std::make_unique<ProgressWindow>(
            m_owner, [this] { m_stopRequested.store(true, std::memory_order_relaxed); });
        m_guard = new StrayInputGuard(m_owner);
        m_window->show();
    }
    // A share outside 0..1 stays in the bar's range: a share of 1.2 shows as 1000.
    const int bar =
        std::clamp(static_cast<int>(state.estimate.DoneShare() * kBarSteps), 0, kBarSteps);
    // Before any step has begun, an empty source and step are passed, so both lines stay blank.
    m_window->Show(state.index, state.sourceCount, state.started ? state.source : CString(),
                   state.started ? StepText(state.step) : QString(), bar,
                   TimeLeftText(state.estimate.Left(elapsed)));
    return true;
}

QString JoiningText(std::size_t index, std::size_t sourceCount, const CString& source) {
    return JoiningPrefix(index, sourceCount) + FileNameOf(source);
}

QString StepText(RunObserver::Step step) {
    return QString::fromStdString(StepWords(step));
}

QString TimeLeftText(std::optional<std::chrono::steady_clock::duration> estimate) {
    if (!estimate)
        return {};
    const double left = std::chrono::duration<double>(*estimate).count();
    // Under 59.5 seconds, the seconds are rounded up and never shown below 1: 0.2 s reads 1 second
    // and 40.1 s reads 41 seconds.
    if (left < 59.5) {
        const int whole = std::max(1, static_cast<int>(std::ceil(left)));
        return QString::fromStdString(SecondsLeftText(whole));
    }
    // From 59.5 seconds up, the time is rounded to the nearest minute: 89 s gives 1 minute and 90
    // s gives 2.
    const int minutes = static_cast<int>(std::lround(left / 60.0));
    return QString::fromStdString(MinutesLeftText(minutes));
}
