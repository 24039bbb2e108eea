// SPDX-License-Identifier: MIT
// The report window after a run: when it appears, what it says, and how it
// is read and closed with the keyboard and by screen readers.
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/qt_message_box.h"
#include "tests/support/test_files.h"
#include "tests/support/watcher.h"
#include "ui/gribjoin_dlg.h"

#include <optional>

#include <QAccessible>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The report window, when it is the active modal window.
QWidget* ReportWindow() {
    // Only a visible, active modal window named joinReportWindow counts. A message box or another
    // modal window that is up at the same moment is not taken for the report, and gives nullptr.
    QWidget* window = QApplication::activeModalWidget();
    return window && window->isVisible() && window->objectName() == "joinReportWindow" ? window
                                                                                       : nullptr;
}

QString AccessibleName(QWidget* widget) {
    // Returns the name a screen reader announces for the widget. It is an empty string when Qt has
    // no accessible interface for it, which then fails the name checks.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What the test saw of the report window while it was open.
struct Seen {
    // The report's parent widget, which must be the main dialog so the report opens over it.
    QWidget* owner = nullptr;
    QString title;
    QString text;
    QString textName;
    QString okName;
    // The clipboard text after Ctrl+A and Ctrl+C in the report text, which must equal the whole
    // report.
    QString copied;
    // Read before the lambda moves the focus into the text, so it records where the report put the
    // focus when it opened.
    bool okHadFocus = false;
    // True only when both the text box and the window use the application font.
    bool desktopFont = false;
};

} // namespace

class JoinReportTest : public QObject {
    Q_OBJECT

private slots:
    // Installed once before any test, so each message box of the program goes through
    // ShowQtMessageBox.
    void initTestCase() { SetMessageBoxHandler(ShowQtMessageBox); }

    void cleanup() {
        // Fails the test that ran last if any top-level window is still visible, naming it by its
        // object name. Every way of closing must really close both the report and the dialog.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName() + " was left open"));
    }

    // Each row closes the report a different way. The test body runs once per row and expects the
    // same outcome from all five.
    void reportOfARunThatFoundSomething_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("keypad Enter") << "KeypadEnter";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("OK clicked") << "Click";
        QTest::newRow("Tab into the text, Enter there") << "TabEnter";
    }

    void reportOfARunThatFoundSomething() {
        QFETCH(QString, close);
        ScopedTempDir dir;
        const std::string a = GribText("a");
        WriteFile(dir / "a.grb", a);
        // Holds no GRIB message, so the report must say it was not joined.
        WriteFile(dir / "page.grb", "<html>Not Found</html>");
        // One whole message followed by the first 9 bytes of another. The join keeps b and leaves
        // out and reports the 9-byte tail, which is why out.grb ends up as a + b.
        WriteFile(dir / "cut.grb", GribText("b") + GribText("c").substr(0, 9));
        Show({dir / "a.grb", dir / "page.grb", dir / "cut.grb"}, dir / "out.grb");

        // Empty until the report is first seen. If the report never appears, it stays empty and
        // the check after the click fails with "no report window".
        std::optional<Seen> seen;
        Watcher watcher([&] {
            QWidget* window = ReportWindow();
            // Returns while the report is not up, and also after it has been read once. The reads,
            // the copy and the closing key therefore happen a single time, however often the
            // watcher calls this.
            if (window == nullptr || seen)
                return;
            seen.emplace();
            auto* text = window->findChild<QPlainTextEdit*>("reportText");
            auto* ok = window->findChild<QPushButton*>("okButton");
            seen->owner = window->parentWidget();
            seen->title = window->windowTitle();
            seen->text = text->toPlainText();
            seen->textName = AccessibleName(text);
            seen->okName = AccessibleName(ok);
            seen->okHadFocus = window->focusWidget() == ok;
            seen->desktopFont =
                text->font() == QApplication::font() && window->font() == QApplication::font();
            // Selected and copied from the keyboard.
            text->setFocus();
            // Comes after okHadFocus was read, because the setFocus above moves the focus off OK.
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
            seen->copied = QApplication::clipboard()->text();
            if (close == "Enter")
                QTest::keyClick(ok, Qt::Key_Return);
            else if (close == "KeypadEnter")
                QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
            else if (close == "Esc")
                QTest::keyClick(text, Qt::Key_Escape);
            else if (close == "Click")
                QTest::mouseClick(ok, Qt::LeftButton);
            else {
                // The TabEnter row: Return is pressed while the focus is in the text box, and the
                // report must still close.
                QTest::keyClick(text, Qt::Key_Return);
            }
        });
        // Starts the run. The checks below follow right after this click, so they rely on the
        // report having been shown, read and closed during it.
        QTest::mouseClick(dialog->GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY2(seen.has_value(), "no report window");
        const QString folder = QString::fromStdString(dir.path().string());
        // Two of the three files are joined: a.grb and the whole message of cut.grb, each counted
        // as a.size() bytes, hence 2 * a.size(). page.grb and the 9-byte tail are each named on a
        // line of their own with the full path.
        const QString expected =
            "Joined 2 files: 2 messages, " + QString::number(2 * a.size()) + " bytes.\n" + folder +
            "/page.grb: not joined: no GRIB message begins in its first 64 KiB\n" + folder +
            "/cut.grb: left out the last message, cut short: 9 bytes left out";
        QCOMPARE(seen->text, expected);
        QCOMPARE(seen->copied, expected);
        QCOMPARE(seen->owner, dialog.get());
        QCOMPARE(seen->title, QString("gribjoin"));
        QCOMPARE(seen->textName, QString("What the join found"));
        QCOMPARE(seen->okName, QString("OK"));
        QVERIFY(seen->okHadFocus);
        QVERIFY(seen->desktopFont);
        // Closing the report ends the program as a run does.
        QTRY_VERIFY(!dialog->isVisible());
        // Whichever row closed the report, Esc included, the dialog's result is IDOK.
        QCOMPARE(dialog->result(), int(IDOK));
        QCOMPARE(ReadFile(dir / "out.grb"), a + GribText("b"));
    }

    void noReportWhenTheRunFoundNothingToTell() {
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        // A name without a .grb ending. Its message is joined all the same, and no report window
        // appears.
        WriteFile(dir / "gfs.t00z.pgrb2.0p25.f000", GribText("b"));
        Show({dir / "a.grb", dir / "gfs.t00z.pgrb2.0p25.f000"}, dir / "out.grb");
        bool reportShown = false;
        // Once true it stays true, so the check after the click counts a report seen at any point
        // during it.
        Watcher watcher([&] { reportShown = reportShown || ReportWindow() != nullptr; });
        QTest::mouseClick(dialog->GetDlgItem(IDOK), Qt::LeftButton);
        QVERIFY(!reportShown);
        QCOMPARE(dialog->result(), int(IDOK));
        QCOMPARE(ReadFile(dir / "out.grb"), GribText("a") + GribText("b"));
    }

private:
    // Builds a fresh dialog as the application's main window and fills its source list and
    // destination path. UpdateData(false) copies these into the controls, then the dialog is shown
    // and the helper waits until it is exposed.
    void Show(const std::vector<std::string>& sources, const std::string& destination) {
        dialog = std::make_unique<CGribJoinDlg>();
        app.m_pMainWnd = dialog.get();
        dialog->Create();
        for (const auto& source : sources)
            dialog->m_sourceList.Add(source.c_str());
        dialog->m_destinationPath = destination.c_str();
        dialog->UpdateData(false);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Declared before dialog, so the application object is constructed first and outlives the
    // dialog it points to.
    CWinApp app{"gribjoin"};
    std::unique_ptr<CGribJoinDlg> dialog;
};

QTEST_MAIN(JoinReportTest)
#include "join_report_test.moc"
