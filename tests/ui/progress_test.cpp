// SPDX-License-Identifier: MIT
// The Combine button's run on its own thread: the progress window of a long
// run, Cancel, message boxes asked for by the run, and a short run that
// shows nothing. The run is made slow by a test observer that pauses at
// every check, never by anything in the program.
#include "engine/combine.h"
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/qt_message_box.h"
#include "tests/support/modal_catcher.h"
#include "tests/support/test_files.h"
#include "ui/combine_progress.h"
#include "ui/gribjoin_dlg.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

namespace {

using namespace std::chrono_literals;

// Passes everything on and pauses the run's thread at every check.
class PacedObserver : public RunObserver {
public:
    PacedObserver(RunObserver& inner, std::chrono::milliseconds pause)
        : m_inner(inner), m_pause(pause) {}
    void RunStarted(std::size_t count, std::uint64_t total) override {
        m_inner.RunStarted(count, total);
    }
    void StepStarted(std::size_t index, const CString& source, Step step) override {
        m_inner.StepStarted(index, source, step);
    }
    void BytesDone(std::uint64_t bytes) override { m_inner.BytesDone(bytes); }
    bool StopRequested() override {
        std::this_thread::sleep_for(m_pause);
        return m_inner.StopRequested();
    }

private:
    RunObserver& m_inner;
    std::chrono::milliseconds m_pause;
};

class PacedDialog : public CGribJoinDlg {
public:
    std::chrono::milliseconds pause{0};

protected:
    void RunCombine(RunObserver& observer) override {
        PacedObserver paced(observer, pause);
        Combine(m_sourceList, m_destinationPath, &paced);
    }
};

// Calls `act` every 10 ms while it lives, on the dialog's thread, also
// inside the modal loops of the run and its windows.
class Watcher {
public:
    explicit Watcher(std::function<void()> act) {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(act));
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

QWidget* VisibleProgressWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "progressWindow" && widget->isVisible())
            return widget;
    return nullptr;
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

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
        PacedDialog dialog;
        dialog.pause = 40ms;
        Show(dialog, {dir / "a.grb"}, dir / "out.grb");

        std::vector<int> barValues;
        bool blocked = false;
        QString joining;
        ModalCatcher catcher;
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
        const auto started = std::chrono::steady_clock::now();
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(std::chrono::steady_clock::now() - started >= CombineProgress::kQuietTime);
        QVERIFY2(barValues.size() >= 3, "the bar moved");
        QVERIFY(std::is_sorted(barValues.begin(), barValues.end()));
        QVERIFY(blocked);
        QCOMPARE(joining, QString("Joining 1 of 1: a.grb"));
        QVERIFY(catcher.texts().isEmpty());
        QVERIFY(dialog.isVisible());
        QVERIFY(!std::filesystem::exists(dir / "out.grb"));
        QCOMPARE(VisibleProgressWindow(), nullptr);
        QCOMPARE(dialog.m_sourceList.GetSize(), std::size_t{1});
        dialog.close();
    }

    void messageFromTheRunIsOwnedByTheDialogAndTheRunWaitsForIt() {
        ScopedTempDir dir;
        const std::string a = GribMessage(48 * 32768, 1);
        WriteFile(dir / "a.grb", a);
        WriteFile(dir / "b.grb", GribText("b"));
        PacedDialog dialog;
        dialog.pause = 25ms;
        Show(dialog, {dir / "a.grb", dir / "missing.grb", dir / "b.grb"}, dir / "out.grb");

        QWidget* owner = nullptr;
        bool progressShown = false;
        std::uintmax_t sizeWhenShown = 0;
        std::optional<std::chrono::steady_clock::time_point> shownAt;
        Watcher watcher([&] {
            progressShown = progressShown || VisibleProgressWindow() != nullptr;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            if (!shownAt) {
                shownAt = std::chrono::steady_clock::now();
                owner = box->parentWidget();
                sizeWhenShown = SizeOf(dir / "out.grb");
            }
            // Answered after a while; the run must not go on meanwhile.
            if (std::chrono::steady_clock::now() - *shownAt > 300ms) {
                QCOMPARE(SizeOf(dir / "out.grb"), sizeWhenShown);
                box->button(QMessageBox::Ok)->click();
            }
        });
        QTest::mouseClick(dialog.GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(shownAt.has_value());
        QCOMPARE(owner, &dialog);
        QVERIFY(progressShown);
        QCOMPARE(sizeWhenShown, std::uintmax_t{a.size()});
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

    void progressTexts_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing done yet gives no estimate") << 5.0 << 0ull << 100ull << "";
        QTest::newRow("too early to tell") << 1.5 << 50ull << 100ull << "";
        QTest::newRow("too little done to tell") << 3.0 << 5ull << 1000ull << "";
        QTest::newRow("half done after 20 s") << 20.0 << 50ull << 100ull << "About 20 seconds left";
        QTest::newRow("almost done") << 10.0 << 999ull << 1000ull << "About 1 second left";
        QTest::newRow("a quarter done after 2 min")
            << 120.0 << 25ull << 100ull << "About 6 minutes left";
        QTest::newRow("one minute") << 60.0 << 50ull << 100ull << "About 1 minute left";
        QTest::newRow("done") << 9.0 << 100ull << 100ull << "";
    }

    void progressTexts() {
        QFETCH(double, elapsed);
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, total);
        QFETCH(QString, text);
        const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(elapsed));
        QCOMPARE(TimeLeftText(duration, done, total), text);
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
