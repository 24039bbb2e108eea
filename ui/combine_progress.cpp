// SPDX-License-Identifier: MIT
#include "ui/combine_progress.h"

#include "platform/gui/cwinapp.h"

#include <cmath>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kBarSteps = 1000;

} // namespace

// The small window over the main dialog while a long run goes on. It never
// closes itself: Cancel, Esc and the close button only ask the run to stop,
// and the window goes when the run has ended.
class ProgressWindow : public QDialog {
public:
    ProgressWindow(QWidget* owner, std::function<void()> onCancel)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
          m_onCancel(std::move(onCancel)) {
        setObjectName(QStringLiteral("progressWindow"));
        if (const CWinApp* app = AfxGetApp())
            setWindowTitle(QString::fromStdString(app->m_pszAppName.str()));
        setWindowModality(Qt::ApplicationModal);

        m_joining->setObjectName(QStringLiteral("joiningLabel"));
        m_joining->setTextFormat(Qt::PlainText);
        m_step->setObjectName(QStringLiteral("stepLabel"));
        m_step->setTextFormat(Qt::PlainText);
        m_bar->setObjectName(QStringLiteral("progressBar"));
        m_bar->setRange(0, kBarSteps);
        m_bar->setAccessibleName(QStringLiteral("Progress of the join"));
        m_timeLeft->setObjectName(QStringLiteral("timeLeftLabel"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
        connect(buttons, &QDialogButtonBox::rejected, this, &ProgressWindow::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_joining);
        layout->addWidget(m_step);
        layout->addWidget(m_bar);
        layout->addWidget(m_timeLeft);
        layout->addWidget(buttons);
        setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    }

    void Show(const QString& joining, const QString& step, int barValue, const QString& timeLeft) {
        m_joining->setText(joining);
        m_step->setText(m_cancelled ? QStringLiteral("Cancelling") : step);
        m_bar->setValue(barValue);
        m_timeLeft->setText(timeLeft);
    }

    // Esc, Cancel and the close button.
    void reject() override {
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_step->setText(QStringLiteral("Cancelling"));
        m_onCancel();
    }

private:
    std::function<void()> m_onCancel;
    bool m_cancelled = false;
    QLabel* m_joining = new QLabel(this);
    QLabel* m_step = new QLabel(this);
    QProgressBar* m_bar = new QProgressBar(this);
    QLabel* m_timeLeft = new QLabel(this);
};

CombineProgress::CombineProgress(QWidget* owner) : m_owner(owner) {}

CombineProgress::~CombineProgress() = default;

void CombineProgress::Run(const std::function<void(RunObserver& observer)>& work) {
    BackgroundRun::Run([&] { work(*this); });
}

void CombineProgress::RunStarted(std::size_t sourceCount, std::uint64_t totalBytes) {
    std::lock_guard guard(m_lock);
    m_state.sourceCount = sourceCount;
    m_state.totalBytes = totalBytes;
}

void CombineProgress::StepStarted(std::size_t index, const CString& source, Step step) {
    std::lock_guard guard(m_lock);
    m_state.index = index;
    m_state.source = source;
    m_state.step = step;
    m_state.started = true;
}

void CombineProgress::BytesDone(std::uint64_t bytes) {
    std::lock_guard guard(m_lock);
    m_state.doneBytes += bytes;
}

bool CombineProgress::StopRequested() {
    return m_stopRequested.load(std::memory_order_relaxed);
}

CombineProgress::State CombineProgress::Snapshot() {
    std::lock_guard guard(m_lock);
    return m_state;
}

bool CombineProgress::OnTick(std::chrono::steady_clock::duration elapsed) {
    if (elapsed < kQuietTime)
        return false;
    const State state = Snapshot();
    if (!m_window) {
        m_window = std::make_unique<ProgressWindow>(
            m_owner, [this] { m_stopRequested.store(true, std::memory_order_relaxed); });
        m_window->show();
    }
    const std::uint64_t done = std::min(state.doneBytes, state.totalBytes);
    const int bar =
        state.totalBytes == 0 ? 0 : static_cast<int>(done * kBarSteps / state.totalBytes);
    m_window->Show(state.started ? JoiningText(state.index, state.sourceCount, state.source)
                                 : QString(),
                   state.started ? StepText(state.step) : QString(), bar,
                   TimeLeftText(elapsed, done, state.totalBytes));
    return true;
}

QString JoiningText(std::size_t index, std::size_t sourceCount, const CString& source) {
    const QString name = QFileInfo(QString::fromStdString(source.str())).fileName();
    return QStringLiteral("Joining %1 of %2: %3").arg(index + 1).arg(sourceCount).arg(name);
}

QString StepText(RunObserver::Step step) {
    return step == RunObserver::Step::expanding ? QStringLiteral("Expanding")
                                                : QStringLiteral("Appending");
}

QString TimeLeftText(std::chrono::steady_clock::duration elapsed, std::uint64_t doneBytes,
                     std::uint64_t totalBytes) {
    // The rate of the first moments says little; wait for some of the work.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (doneBytes == 0 || doneBytes >= totalBytes || seconds < 2.0 || doneBytes * 100 < totalBytes)
        return {};
    const double left =
        seconds * static_cast<double>(totalBytes - doneBytes) / static_cast<double>(doneBytes);
    if (left < 59.5) {
        const int whole = std::max(1, static_cast<int>(std::ceil(left)));
        return whole == 1 ? QStringLiteral("About 1 second left")
                          : QStringLiteral("About %1 seconds left").arg(whole);
    }
    const int minutes = static_cast<int>(std::lround(left / 60.0));
    return minutes == 1 ? QStringLiteral("About 1 minute left")
                        : QStringLiteral("About %1 minutes left").arg(minutes);
}
