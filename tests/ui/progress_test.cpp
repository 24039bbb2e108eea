// SPDX-License-Identifier: MIT
// The Combine button's run on its own thread: the progress window of a long
// run, Cancel, message boxes asked for by the run, and a short run that
// shows nothing. A long run is made long by a test observer that, at every
// check, waits for the dialog's thread and moves a fake clock on, never by
// anything in the program, and nothing sleeps.
#include "engine/run/combine.h"
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/qt_message_box.h"
#include "tests/support/modal_catcher.h"
#include "tests/support/test_files.h"
#include "tests/support/watcher.h"
#include "ui/combine_progress.h"
#include "ui/gribjoin_dlg.h"
#include "ui/time_left.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QtTest>

namespace {

using namespace std::chrono_literals;

// ---- Runs of real files, paced by the dialog's thread ------------------------

// The clock of the simulated runs: it moves only when a run or a test moves it.
std::atomic<std::int64_t> g_fakeNanoseconds{0};

std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(g_fakeNanoseconds.load()));
}

void AdvanceFakeClock(double seconds) {
    g_fakeNanoseconds += static_cast<std::int64_t>(seconds * 1e9);
}

// Passes everything on, counts the bytes done, and calls `pace` at every
// check.
class PacedObserver : public RunObserver {
public:
    PacedObserver(RunObserver& inner, std::function<void()> pace,
                  std::atomic<std::uint64_t>& bytesDone)
        : m_inner(inner), m_pace(std::move(pace)), m_bytesDone(bytesDone) {}
    void RunStarted(std::size_t count, std::uint64_t total) override {
        m_inner.RunStarted(count, total);
    }
    void StepStarted(std::size_t index, const CString& source, Step step) override {
        m_inner.StepStarted(index, source, step);
    }
    void BytesDone(std::uint64_t bytes) override {
        m_bytesDone += bytes;
        m_inner.BytesDone(bytes);
    }
    bool StopRequested() override {
        m_pace();
        return m_inner.StopRequested();
    }
    void WorkAhead(std::uint64_t compressed, std::uint64_t plain) override {
        m_inner.WorkAhead(compressed, plain);
    }
    void BytesExpanded(std::uint64_t bytes) override { m_inner.BytesExpanded(bytes); }
    void CopyBytesAppended(std::uint64_t bytes) override { m_inner.CopyBytesAppended(bytes); }
    void SourceDone(const SourceOutcome& outcome) override { m_inner.SourceDone(outcome); }
    void RunRefused(const RunRefusal& refusal) override { m_inner.RunRefused(refusal); }

private:
    RunObserver& m_inner;
    std::function<void()> m_pace;
    std::atomic<std::uint64_t>& m_bytesDone;
};

// The quiet time of a paced run, in fake time.
constexpr std::chrono::milliseconds kPacedQuietTime{150};

// A main dialog whose Combine runs for real, made long without sleeping: at
// every check the run moves the fake clock on by `step` and waits for the
// dialog's thread, which lets it go on once every 10 ms (also while a window
// or a message box is open), so the progress window opens after a few checks
// and the run lasts as long as the test needs. With no step, the run goes at
// its own speed, measured by the real clock.
class PacedDialog : public CGribJoinDlg {
public:
    explicit PacedDialog(std::chrono::milliseconds step = 0ms) : m_step(step) {
        if (step == 0ms)
            return;
        m_realClock = BackgroundRun::SetClock(&FakeNow);
        m_quietTime = CombineProgress::SetQuietTime(kPacedQuietTime);
        m_pacer.emplace([this] {
            std::lock_guard guard(m_lock);
            m_turn = true;
            m_turnGiven.notify_one();
        });
    }
    ~PacedDialog() override {
        if (m_step == 0ms)
            return;
        BackgroundRun::SetClock(m_realClock);
        CombineProgress::SetQuietTime(m_quietTime);
    }

    // The bytes the run has read so far; the result itself is out of sight
    // until the run has succeeded.
    std::atomic<std::uint64_t> bytesDone{0};

protected:
    void RunCombine(RunObserver& observer) override {
        PacedObserver paced(
            observer, [this] { Pace(); }, bytesDone);
        Combine(m_sourceList, m_destinationPath, &paced);
    }

private:
    // On the run's thread.
    void Pace() {
        if (m_step == 0ms)
            return;
        std::unique_lock guard(m_lock);
        m_turnGiven.wait(guard, [this] { return m_turn; });
        m_turn = false;
        AdvanceFakeClock(std::chrono::duration<double>(m_step).count());
    }

    const std::chrono::milliseconds m_step;
    BackgroundRun::ClockFunction m_realClock = nullptr;
    std::chrono::steady_clock::duration m_quietTime{};
    std::mutex m_lock; // guards m_turn
    std::condition_variable m_turnGiven;
    bool m_turn = false;
    std::optional<Watcher> m_pacer; // the last member: gone first
};

QWidget* VisibleProgressWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "progressWindow" && widget->isVisible())
            return widget;
    return nullptr;
}

// ---- Runs in simulated time ---------------------------------------------------

// One stretch of a simulated run: a message box held open for `seconds`, or
// `seconds` of expanding (`bytes` compressed into `expanded`), of appending
// the copy just expanded, or of appending a plain source of `bytes`.
struct Piece {
    enum Kind { box, expand, copy, plain };
    Kind kind;
    double seconds;
    std::uint64_t bytes = 0;
    std::uint64_t expanded = 0;
};
using Script = std::vector<Piece>;

constexpr std::uint64_t MB = 1000 * 1000;
constexpr double kChunkSeconds = 0.05;

double WorkSeconds(const Script& script) {
    double total = 0;
    for (const Piece& piece : script)
        total += piece.kind == Piece::box ? 0 : piece.seconds;
    return total;
}

// The compressed and the plain bytes that `script` reads.
std::pair<std::uint64_t, std::uint64_t> WorkAhead(const Script& script) {
    std::uint64_t compressed = 0;
    std::uint64_t plain = 0;
    for (const Piece& piece : script) {
        if (piece.kind == Piece::expand)
            compressed += piece.bytes;
        else if (piece.kind == Piece::plain)
            plain += piece.bytes;
    }
    return {compressed, plain};
}

// Plays `script` to `observer`, a chunk of kChunkSeconds at a time. Before
// each chunk it calls `pace`, which may wait; `workDone` follows the
// simulated seconds of work done. A box is asked for as a source that could
// not be opened, and whoever answers it moves the clock.
void Play(const Script& script, RunObserver& observer, const std::function<void()>& pace,
          std::atomic<double>& workDone) {
    const auto [compressed, plain] = WorkAhead(script);
    observer.WorkAhead(compressed, plain);
    observer.RunStarted(script.size(), compressed + plain);
    std::size_t index = 0;
    for (const Piece& piece : script) {
        if (piece.kind != Piece::copy)
            ++index;
        const CString name(("source-" + std::to_string(index) + ".grb").c_str());
        if (piece.kind == Piece::box) {
            observer.StepStarted(index, name, RunObserver::Step::appending);
            observer.SourceDone({SourceOutcome::Kind::notOpened, name});
            continue;
        }
        observer.StepStarted(index, name,
                             piece.kind == Piece::expand ? RunObserver::Step::expanding
                                                         : RunObserver::Step::appending);
        const int chunks =
            std::max(1, static_cast<int>(std::lround(piece.seconds / kChunkSeconds)));
        for (int i = 0; i < chunks; ++i) {
            pace();
            AdvanceFakeClock(piece.seconds / chunks);
            const std::uint64_t bytes = piece.bytes / chunks;
            switch (piece.kind) {
            case Piece::expand:
                observer.BytesDone(bytes);
                observer.BytesExpanded(piece.expanded / chunks);
                break;
            case Piece::copy:
                observer.CopyBytesAppended(bytes);
                break;
            default:
                observer.BytesDone(bytes);
            }
            workDone = workDone + piece.seconds / chunks;
            observer.StopRequested();
        }
    }
}

// A main dialog whose Combine plays a script in simulated time, one chunk
// each time the test lets it.
class ScriptedDialog : public CGribJoinDlg {
public:
    Script script;
    std::atomic<double> workDone{0};

    // On the dialog's thread: lets the run do one more chunk.
    void Let() {
        std::lock_guard guard(m_lock);
        m_turn = true;
        m_turnGiven.notify_one();
    }

protected:
    void RunCombine(RunObserver& observer) override {
        const auto pace = [this] {
            std::unique_lock guard(m_lock);
            m_turnGiven.wait(guard, [this] { return m_turn; });
            m_turn = false;
        };
        Play(script, observer, pace, workDone);
    }

private:
    std::mutex m_lock; // guards m_turn
    std::condition_variable m_turnGiven;
    bool m_turn = false;
};

// The seconds that "About 40 seconds left" says; none for no estimate.
std::optional<double> SecondsSaid(const QString& text) {
    static const QRegularExpression said("^About (\\d+) (second|minute)s? left$");
    const QRegularExpressionMatch match = said.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() * (match.captured(2) == "minute" ? 60 : 1);
}

} // namespace

Q_DECLARE_METATYPE(Script)

class ProgressTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SetMessageBoxHandler(ShowQtMessageBox); }
    void cleanup() {
        QTRY_VERIFY(std::none_of(QApplication::topLevelWidgets().begin(),
                                 QApplication::topLevelWidgets().end(),
                                 [](QWidget* w) { return w->isVisible(); }));
    }

    void longRunShowsProgressAndCancelLeavesTheDialogOpen() {
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribMessage(64 * 32768, 1));
        WriteFile(dir / "out.grb", "an earlier result");
        PacedDialog dialog(40ms);
        Show(dialog, {dir / "a.grb"}, dir / "out.grb");

        std::vector<int> barValues;
        bool blocked = false;
        QString joining;
        ModalCatcher catcher;
        catcher.Answer(QMessageBox::Yes); // the earlier result may be replaced
        Watcher watcher([&] {
            QWidget* window = VisibleProgressWindow();
            if (window == nullptr)
                return;
            blocked = QApplication::activeModalWidget() == window &&
                      window->windowModality() == Qt::ApplicationModal &&
                      window->parentWidget() == &dialog;
            joining = window->findChild<QLabel*>("joiningLabel")->text();
            const int value = window->findChild<QProgressBar*>("progressBar")->value();
            if (barValues.empty() || barValues.back() != value)
                barValues.push_back(value);
            if (barValues.size() >= 3)
                window->findChild<QPushButton*>("cancelButton")->click();
        });
        const auto started = FakeNow();
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(FakeNow() - started >= kPacedQuietTime);
        QVERIFY2(barValues.size() >= 3, "the bar moved");
        QVERIFY(std::is_sorted(barValues.begin(), barValues.end()));
        QVERIFY(blocked);
        QCOMPARE(joining, QString("Joining 1 of 1: a.grb"));
        QCOMPARE(catcher.texts(), QStringList{QString::fromStdString(dir / "out.grb") +
                                              " already exists.\nDo you want to replace it?"});
        QVERIFY(dialog.isVisible());
        QCOMPARE(ReadFile(dir / "out.grb"), std::string("an earlier result"));
        QCOMPARE(VisibleProgressWindow(), nullptr);
        QCOMPARE(dialog.m_sourceList.GetSize(), std::size_t{1});
        dialog.close();
    }

    // The rest of a gesture that cancelled the run lands on the main dialog
    // once the progress window has gone (Cancel lies over Done): it must not
    // close the dialog or start another run. Input after the gesture works.
    void inputThatFollowsACancelNeverReachesTheDialog_data() {
        QTest::addColumn<QString>("first");  // on the progress window
        QTest::addColumn<QString>("second"); // on the main dialog, once it has gone
        QTest::newRow("double click on Cancel") << "click"
                                                << "click Done";
        QTest::newRow("double Esc") << "Esc"
                                    << "Esc";
        QTest::newRow("Esc and Enter") << "Esc"
                                       << "Enter";
        QTest::newRow("Esc held down") << "Esc held"
                                       << "Esc repeated";
    }

    void inputThatFollowsACancelNeverReachesTheDialog() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribMessage(64 * 32768, 1));
        PacedDialog dialog(30ms);
        Show(dialog, {dir / "a.grb"}, dir / "out.grb");
        bool cancelled = false;
        Watcher watcher([&] {
            QWidget* window = VisibleProgressWindow();
            if (window == nullptr || cancelled)
                return;
            cancelled = true;
            if (first == "click")
                QTest::mouseClick(window->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
            else if (first == "Esc")
                QTest::keyClick(window, Qt::Key_Escape);
            else
                QTest::keyPress(window, Qt::Key_Escape);
        });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        QVERIFY(cancelled);
        QCOMPARE(VisibleProgressWindow(), nullptr);

        // The progress window has just gone.
        const int interval = std::max(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
                                      QGuiApplication::styleHints()->keyboardInputInterval());
        if (second == "click Done") {
            QTest::mouseClick(dialog.GetDlgItem(IDCANCEL), Qt::LeftButton);
        } else if (second == "Esc") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (second == "Enter") {
            QTest::keyClick(&dialog, Qt::Key_Return);
        } else {
            // A key held down goes on repeating after any interval.
            QTest::qWait(interval + 200);
            for (int i = 0; i < 2; ++i) {
                QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
                QApplication::sendEvent(&dialog, &repeat);
                QTest::qWait(interval / 2 + 100);
            }
            QTest::keyRelease(&dialog, Qt::Key_Escape);
        }
        QTest::qWait(50);
        QVERIFY2(dialog.isVisible(), "the dialog stays open");
        QVERIFY(!std::filesystem::exists(dir / "out.grb"));
        QCOMPARE(dialog.m_sourceList.GetSize(), std::size_t{1});

        // Once the gesture is over, the dialog takes input again.
        QTest::qWait(interval + 200);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(IDCANCEL));
    }

    // A name too long for the progress window loses its middle, so that its
    // end stays in view; a wider window shows more of it.
    void longSourceNameLosesItsMiddle() {
        ScopedTempDir dir;
        const std::string name = "gfs-" + std::string(200, 'n') + "-f384.grb";
        WriteFile(dir / name, GribMessage(64 * 32768, 1));
        PacedDialog dialog(30ms);
        Show(dialog, {dir / name}, dir / "out.grb");
        QStringList texts;
        int widthBefore = 0;
        bool fits = true;
        QString accessibleName;
        Watcher watcher([&] {
            QWidget* window = VisibleProgressWindow();
            if (window == nullptr)
                return;
            auto* label = window->findChild<QLabel*>("joiningLabel");
            if (label->text().isEmpty())
                return;
            texts << label->text();
            fits = fits && label->fontMetrics().horizontalAdvance(label->text()) <=
                               label->contentsRect().width();
            accessibleName = label->accessibleName();
            if (texts.size() == 1) {
                widthBefore = window->width();
                window->resize(window->width() * 2, window->height());
            } else if (texts.size() == 5) {
                window->findChild<QPushButton*>("cancelButton")->click();
            }
        });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(texts.size() >= 5);
        QVERIFY2(widthBefore < dialog.screen()->availableGeometry().width(),
                 "the name does not widen the window");
        QVERIFY(fits);
        for (const QString& text : texts) {
            QVERIFY2(text.startsWith("Joining 1 of 1: gfs-nnn"), qPrintable(text));
            QVERIFY2(text.endsWith("nnn-f384.grb"), qPrintable(text));
            QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
        }
        QVERIFY2(texts.last().size() > texts.first().size(), "a wider window shows more");
        QCOMPARE(accessibleName, QString::fromStdString("Joining 1 of 1: " + name));
        dialog.close();
    }

    void messageFromTheRunIsOwnedByTheDialogAndTheRunWaitsForIt() {
        ScopedTempDir dir;
        const std::string a = GribMessage(48 * 32768, 1);
        WriteFile(dir / "a.grb", a);
        WriteFile(dir / "b.grb", GribText("b"));
        PacedDialog dialog(25ms);
        Show(dialog, {dir / "a.grb", dir / "missing.grb", dir / "b.grb"}, dir / "out.grb");

        QWidget* owner = nullptr;
        bool progressShown = false;
        std::uint64_t bytesWhenShown = 0;
        std::optional<std::chrono::steady_clock::time_point> shownAt;
        Watcher watcher([&] {
            progressShown = progressShown || VisibleProgressWindow() != nullptr;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            if (!shownAt) {
                shownAt = std::chrono::steady_clock::now();
                owner = box->parentWidget();
                bytesWhenShown = dialog.bytesDone;
            }
            // Answered after a while; the run must not go on meanwhile.
            if (std::chrono::steady_clock::now() - *shownAt > 300ms) {
                QCOMPARE(dialog.bytesDone.load(), bytesWhenShown);
                box->button(QMessageBox::Ok)->click();
            }
        });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(shownAt.has_value());
        QCOMPARE(owner, &dialog);
        QVERIFY(progressShown);
        QCOMPARE(bytesWhenShown, std::uint64_t{a.size()});
        QCOMPARE(ReadFile(dir / "out.grb"), a + GribText("b"));
        QCOMPARE(dialog.result(), int(IDOK));
        QVERIFY(!dialog.isVisible());
    }

    void shortRunShowsNoVisibleProgressWindow() {
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        PacedDialog dialog;
        Show(dialog, {dir / "a.grb"}, dir / "out.grb");
        bool progressShown = false;
        Watcher watcher(
            [&] { progressShown = progressShown || VisibleProgressWindow() != nullptr; });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        QVERIFY(!progressShown);
        QCOMPARE(dialog.result(), int(IDOK));
        QCOMPARE(ReadFile(dir / "out.grb"), GribText("a"));
    }

    // The whole run through the progress window in simulated time: every
    // estimate shown once a tenth of the work is done is within 30 % of the
    // time the run really has left (rounded up to whole seconds, as shown),
    // time at a message box does not count, and an estimate is shown from
    // the moment each kind of work ahead has been measured. The bar never
    // goes back, and never stands still for a second of work while work
    // remains, also while an expanded copy is appended.
    void timeLeftFollowsTheWorkInEachScene_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<double>("shownFrom"); // seconds of work

        QTest::newRow("30 s at a message box, then 10 s of appending")
            << Script{{Piece::box, 30}, {Piece::plain, 10, 2000 * MB}} << 2.0;
        QTest::newRow("a .bz2 and then a 2 GB plain file")
            << Script{{Piece::expand, 5, 60 * MB, 300 * MB},
                      {Piece::copy, 1.2, 300 * MB},
                      {Piece::plain, 8, 2000 * MB}}
            << 5.5;
        QTest::newRow("two .bz2 files with a message box between them")
            << Script{{Piece::expand, 4, 40 * MB, 400 * MB},
                      {Piece::copy, 0.5, 400 * MB},
                      {Piece::box, 30},
                      {Piece::expand, 4, 40 * MB, 400 * MB},
                      {Piece::copy, 0.5, 400 * MB}}
            << 2.0;
        // A copy thirty times the size of its .gz: the copy's append is a
        // quarter of the run, and its size is known only as it is written.
        QTest::newRow("a .gz whose copy is much larger than itself")
            << Script{{Piece::expand, 6, 100 * MB, 3000 * MB}, {Piece::copy, 2, 3000 * MB}} << 2.0;
    }

    void timeLeftFollowsTheWorkInEachScene() {
        QFETCH(Script, script);
        QFETCH(double, shownFrom);
        const BackgroundRun::ClockFunction realClock = BackgroundRun::SetClock(&FakeNow);
        ScriptedDialog dialog;
        dialog.script = script;
        // The scripted run touches no file, but Combine wants a source and a
        // destination chosen before it starts.
        ScopedTempDir dir;
        Show(dialog, {dir / "a.grb"}, dir / "out.grb");
        const double work = WorkSeconds(script);

        struct Sample {
            double done;
            QString text;
            int bar;
        };
        std::vector<Sample> samples;
        Watcher watcher([&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                AdvanceFakeClock(30);
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (QWidget* window = VisibleProgressWindow())
                samples.push_back({dialog.workDone.load(),
                                   window->findChild<QLabel*>("timeLeftLabel")->text(),
                                   window->findChild<QProgressBar*>("progressBar")->value()});
            dialog.Let();
        });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);
        BackgroundRun::SetClock(realClock);

        QVERIFY(samples.size() > 20);
        for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
            QVERIFY2(samples[i + 1].bar >= samples[i].bar,
                     qPrintable(QString("the bar went back after %1 s").arg(samples[i].done)));
            // The label and the bar may lag the run by a chunk or two.
            const double from = samples[i].done;
            if (from + 1 + 2 * kChunkSeconds > work)
                continue;
            const auto later = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(i),
                                            samples.end(), [from](const Sample& sample) {
                                                return sample.done >= from + 1 + 2 * kChunkSeconds;
                                            });
            QVERIFY2(later == samples.end() || later->bar > samples[i].bar,
                     qPrintable(QString("the bar stood still at %1 from %2 s of work")
                                    .arg(samples[i].bar)
                                    .arg(from)));
        }
        int compared = 0;
        for (const Sample& sample : samples) {
            const double truth = work - sample.done;
            if (sample.done < work / 10 || truth < 2)
                continue;
            const std::optional<double> said = SecondsSaid(sample.text);
            const QString where = QString("after %1 s of %2 s of work: \"%3\"")
                                      .arg(sample.done)
                                      .arg(work)
                                      .arg(sample.text);
            // The label may lag the run by a chunk or two.
            if (sample.done >= shownFrom + 2 * kChunkSeconds)
                QVERIFY2(said.has_value(), qPrintable("no estimate " + where));
            if (!said)
                continue;
            ++compared;
            QVERIFY2(*said >= 0.7 * truth && *said <= 1.3 * truth + 1,
                     qPrintable(QString("%1 s left, ").arg(truth) + where));
        }
        QVERIFY(compared > 10);
    }

    // What the estimate says, or does not yet, at the end of a few pieces of
    // work.
    void estimateWaitsUntilItCanTell_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Script>("ahead"); // work that the run has yet to do
        QTest::addColumn<double>("left");  // negative: no estimate

        QTest::newRow("too early to tell")
            << Script{{Piece::plain, 1.5, 50 * MB}} << Script{{Piece::plain, 0, 50 * MB}} << -1.0;
        QTest::newRow("half appended after 20 s")
            << Script{{Piece::plain, 20, 50 * MB}} << Script{{Piece::plain, 0, 50 * MB}} << 20.0;
        QTest::newRow("a plain file ahead while appending has never been measured")
            << Script{{Piece::expand, 10, 50 * MB, 500 * MB}}
            << Script{{Piece::expand, 0, 50 * MB}, {Piece::plain, 0, 500 * MB}} << -1.0;
        QTest::newRow("an expansion ahead while expanding has never been measured")
            << Script{{Piece::plain, 10, 500 * MB}}
            << Script{{Piece::expand, 0, 50 * MB}, {Piece::plain, 0, 500 * MB}} << -1.0;
        // The copy of 900 MB (by the ratio) goes at four times the 50 MB/s
        // at which it is written.
        QTest::newRow("expanding, the copy's append taken from the expansion until measured")
            << Script{{Piece::expand, 10, 50 * MB, 500 * MB}} << Script{{Piece::expand, 0, 40 * MB}}
            << 8.0 + 900 / 200.0;
        QTest::newRow("the copy to append comes from the ratio seen")
            << Script{{Piece::plain, 4, 400 * MB}, {Piece::expand, 10, 50 * MB, 500 * MB}}
            << Script{{Piece::expand, 0, 50 * MB}} << 10.0 + 1000 / 100.0;
        QTest::newRow("the copy of an expansion that failed is not appended")
            << Script{{Piece::plain, 4, 400 * MB},
                      {Piece::expand, 10, 50 * MB, 500 * MB},
                      {Piece::plain, 1, 100 * MB}}
            << Script{{Piece::plain, 0, 100 * MB}} << 100 / 100.0;
        QTest::newRow("an append measured for too short a time")
            << Script{{Piece::expand, 10, 50 * MB, 500 * MB}, {Piece::copy, 0.1, 10 * MB}}
            << Script{{Piece::copy, 0, 490 * MB}, {Piece::plain, 0, 100 * MB}} << -1.0;
    }

    void estimateWaitsUntilItCanTell() {
        QFETCH(Script, script);
        QFETCH(Script, ahead);
        QFETCH(double, left);
        // The work ahead is told first, as the run tells it; then the pieces
        // done, in simulated time.
        Script whole = script;
        whole.insert(whole.end(), ahead.begin(), ahead.end());
        TimeLeftEstimate estimate;
        const auto [compressed, plain] = WorkAhead(whole);
        estimate.WorkAhead(compressed, plain);
        using Clock = std::chrono::steady_clock;
        const auto at = [](double seconds) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(seconds));
        };
        double now = 0;
        std::size_t index = 0; // a copy is appended as its source's step
        for (const Piece& piece : script) {
            if (piece.kind != Piece::copy)
                ++index;
            estimate.StepStarted(at(now), index,
                                 piece.kind == Piece::expand ? RunObserver::Step::expanding
                                                             : RunObserver::Step::appending);
            now += piece.seconds;
            if (piece.kind == Piece::copy)
                estimate.CopyBytesAppended(at(now), piece.bytes);
            else
                estimate.BytesRead(at(now), piece.bytes);
            if (piece.kind == Piece::expand)
                estimate.BytesExpanded(at(now), piece.expanded);
        }
        const auto said = estimate.Left(at(now));
        if (left < 0) {
            QVERIFY(!said.has_value());
        } else {
            QVERIFY(said.has_value());
            QCOMPARE(std::round(std::chrono::duration<double>(*said).count() * 100) / 100, left);
        }
    }

    void progressTexts_data() {
        QTest::addColumn<double>("left"); // negative: no estimate
        QTest::addColumn<QString>("text");
        QTest::newRow("no estimate") << -1.0 << "";
        QTest::newRow("20 s") << 20.0 << "About 20 seconds left";
        QTest::newRow("a fraction of a second") << 0.2 << "About 1 second left";
        QTest::newRow("rounded up to whole seconds") << 4.1 << "About 5 seconds left";
        QTest::newRow("6 minutes") << 360.0 << "About 6 minutes left";
        QTest::newRow("one minute") << 60.0 << "About 1 minute left";
        QTest::newRow("minutes rounded") << 150.0 << "About 3 minutes left";
    }

    void progressTexts() {
        QFETCH(double, left);
        QFETCH(QString, text);
        std::optional<std::chrono::steady_clock::duration> estimate;
        if (left >= 0)
            estimate = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(left));
        QCOMPARE(TimeLeftText(estimate), text);
        QCOMPARE(JoiningText(2, 7, "/data/gfs/gfs-t12z.grb.bz2"),
                 QString("Joining 3 of 7: gfs-t12z.grb.bz2"));
        QCOMPARE(StepText(RunObserver::Step::expanding), QString("Expanding"));
    }

private:
    void Show(CGribJoinDlg& dialog, const std::vector<std::string>& sources,
              const std::string& destination) {
        app.m_pMainWnd = &dialog;
        dialog.Create();
        for (const auto& source : sources)
            dialog.m_sourceList.Add(source.c_str());
        dialog.m_destinationPath = destination.c_str();
        dialog.UpdateData(false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    CWinApp app{"gribjoin"};
};

QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
