// SPDX-License-Identifier: MIT
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/qt_message_box.h"
#include "tests/support/fault_injection.h"
#include "tests/support/modal_catcher.h"
#include "tests/support/test_files.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"
#include "ui/texts/user_texts.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

namespace {

// The application object of the tests: named like the program, with a help
// file that does not exist, and a record of every help request.
class TestApp : public CWinApp {
public:
    // Points help at a file that is not there, so an F1 request fails and shows the help failure
    // text instead of opening help.
    TestApp() : CWinApp("gribjoin") {
        m_pszHelpFilePath = "/nonexistent/gribjoin.HLP";
        m_helpFailureText = HelpFailureText();
    }
    void WinHelp(unsigned context) override {
        // The context is recorded before the base call, so the test sees which context was asked
        // for even though the help itself fails.
        helpContexts.push_back(context);
        CWinApp::WinHelp(context);
    }
    // Cleared after every test in cleanup, so each test sees only its own requests.
    std::vector<unsigned> helpContexts;
};

// A main dialog, created and shown as DoModal would show it, without a
// modal loop, so the test can drive it.
class ShownDialog {
public:
    explicit ShownDialog(TestApp& app) {
        // The dialog becomes the main window before Create, the same order Show follows in the
        // report test. Making it the active window then lets key clicks and
        // QApplication::focusWidget reflect this dialog.
        app.m_pMainWnd = &dialog;
        dialog.Create();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
    }
    // qobject_cast gives nullptr when no control has the id or when it is of another type.
    // startState relies on this to check that id -1 yields no QLabel.
    template <typename T> T* item(int id) { return qobject_cast<T*>(dialog.GetDlgItem(id)); }
    QLineEdit* destination() { return item<QLineEdit>(IDC_DESTINATION); }
    QLineEdit* sources() { return item<QLineEdit>(IDC_SOURCES); }
    QPushButton* button(int id) { return item<QPushButton>(id); }

    // A member, so the dialog is destroyed together with ShownDialog when the test's scope ends.
    CGribJoinDlg dialog;
};

// Drops `urls` on `over`, a control of `window` or the window itself, as the
// window system hands a drop over: to the widget under the point that takes
// drops, first as a drag entering, then as the drop. Returns whether the
// drop was taken; a taken drop must be a copy, so no file is moved.
bool DropFiles(QWidget* window, QWidget* over, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // The window itself is hit near its top-left corner at (2, 2). A control is hit at the centre
    // of its geometry, which is in the window's coordinates for a direct child.
    const QPoint point = over == window ? QPoint(2, 2) : over->geometry().center();
    QWidget* target = window->childAt(point);
    if (target == nullptr)
        target = window;
    // Climbs from the widget under the point to the first ancestor that accepts drops, stopping at
    // the window. A drop on a "..." button therefore lands on the window, and the row for it
    // expects the files to become the sources.
    while (target != window && !target->acceptDrops())
        target = target->parentWidget();
    // The event position must be in the target's own coordinates, not the window's.
    const QPointF local = target->mapFrom(window, point);
    // All three actions are offered and Move is proposed, so the checks below can see that the
    // target switched the action to Copy.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(local.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &enter);
    // A refused drag never gets the drop event. This is the web-address row, where taken is false
    // and nothing changes.
    if (!enter.isAccepted())
        return false;
    // Wrapped in a lambda because QCOMPARE returns with no value on failure, which cannot compile
    // in a function returning bool. The failure is still recorded, and DropFiles goes on.
    [&] { QCOMPARE(enter.dropAction(), Qt::CopyAction); }();
    QDropEvent drop(local, actions, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    [&] { QCOMPARE(drop.dropAction(), Qt::CopyAction); }();
    return drop.isAccepted();
}

} // namespace

class MainDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SetMessageBoxHandler(ShowQtMessageBox); }
    void cleanup() {
        // Help requests are cleared for the next test. QTRY_VERIFY then polls until no top-level
        // window is visible, giving windows that close through the event loop time to go.
        app.helpContexts.clear();
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                    std::none_of(QApplication::topLevelWidgets().begin(),
                                 QApplication::topLevelWidgets().end(),
                                 [](QWidget* w) { return w->isVisible(); }));
    }

    void startState() {
        ShownDialog shown(app);
        auto& dialog = shown.dialog;
        // Both boxes start empty. The sources box is read-only, so sources come only through the
        // list, a pick or a drop, while the destination box takes typing.
        QCOMPARE(shown.sources()->text(), QString());
        QCOMPARE(shown.destination()->text(), QString());
        QVERIFY(shown.sources()->isReadOnly());
        QVERIFY(!shown.destination()->isReadOnly());
        // The focus starts on OK, which is also the default button, so Enter runs Combine at once.
        QCOMPARE(QApplication::focusWidget(), shown.button(IDOK));
        QVERIFY(shown.button(IDOK)->isDefault());
        QVERIFY(!dialog.windowIcon().isNull());
        // Exactly a 32 and a 16 pixel icon, in that order.
        QCOMPARE(dialog.windowIcon().availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));
        QVERIFY(dialog.windowTitle().startsWith("GribJoin"));
        QVERIFY(dialog.windowTitle().contains("Copyright"));
        // Equal minimum and maximum sizes fix the window's size.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        const Qt::WindowFlags flags = dialog.windowFlags();
        // A window of its own, which task bars list, not a dialog of a
        // hidden window.
        QCOMPARE(dialog.windowType(), Qt::Window);
        // No transient parent, so the window is not tied to another window.
        QCOMPARE(dialog.windowHandle()->transientParent(), nullptr);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowContextHelpButtonHint)));
        // The window as the window system gets it: fixed in size, so no
        // maximise button, nor a size grip.
        const Qt::WindowFlags shownFlags = dialog.windowHandle()->flags();
        QVERIFY(!(shownFlags & (Qt::WindowMaximizeButtonHint | Qt::WindowFullscreenButtonHint)));
        QVERIFY(shownFlags & Qt::WindowCloseButtonHint);
        QCOMPARE(dialog.windowHandle()->minimumSize(), dialog.windowHandle()->maximumSize());
        QVERIFY(!dialog.isSizeGripEnabled());
        // No control that is a QLabel answers to id -1.
        QCOMPARE(shown.item<QLabel>(-1), nullptr);
        dialog.close();
    }

    void fixedWindowIsNeverMaximised_data() {
        QTest::addColumn<int>("request");
        // What a title bar's maximise button asks for, and the other ways
        // of filling the screen.
        QTest::newRow("the window system asks to maximise") << 0;
        QTest::newRow("showMaximized") << 1;
        QTest::newRow("showFullScreen") << 2;
    }

    // The window is fixed in size: a title bar drawn with a maximise button
    // all the same (Qt's own, on a Wayland desktop that draws none), or a
    // double click on one, leaves it as it was.
    void fixedWindowIsNeverMaximised() {
        // Request 0 sets the state on the QWindow, as the window system does. Requests 1 and 2 go
        // through QWidget's own calls.
        QFETCH(int, request);
        ShownDialog shown(app);
        auto& dialog = shown.dialog;
        const QSize size = dialog.size();
        switch (request) {
        case 0:
            dialog.windowHandle()->setWindowStates(Qt::WindowMaximized);
            break;
        case 1:
            dialog.showMaximized();
            break;
        default:
            dialog.showFullScreen();
            break;
        }
        // Delivers the state changes before the checks, so a window that did grow would be caught.
        QCoreApplication::processEvents();
        QVERIFY(!dialog.isMaximized());
        QVERIFY(!dialog.isFullScreen());
        // Only the maximised and full-screen bits are masked out; other state bits are not
        // checked.
        QCOMPARE(dialog.windowHandle()->windowStates() &
                     (Qt::WindowMaximized | Qt::WindowFullScreen),
                 Qt::WindowStates());
        QCOMPARE(dialog.size(), size);
        QVERIFY(dialog.isVisible());
        dialog.close();
    }

    // The rows match each edge scaled on its own, x by baseX / 4 and y by baseY / 8, then rounded.
    // For example, 303 x 79 at 6 x 13 gives 454.5 → 455 and 128.375 → 128.
    void dialogUnitsToPixels_data() {
        QTest::addColumn<QRect>("units");
        QTest::addColumn<double>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("pixels");
        // The classic 8-point dialog font has base units 6 x 13.
        QTest::newRow("whole dialog at 6x13")
            << QRect(0, 0, 303, 79) << 6.0 << 13 << QRect(0, 0, 455, 128);
        QTest::newRow("Combine at 6x13")
            << QRect(94, 54, 50, 14) << 6.0 << 13 << QRect(141, 88, 75, 23);
        // Rounding edges one by one: the left is 73 * 7 / 4 = 127.75 → 128 and the right is 279 *
        // 7 / 4 = 488.25 → 488, so the width is 360. Scaling 206 directly would give 360.5.
        QTest::newRow("edges round one by one")
            << QRect(73, 19, 206, 12) << 7.0 << 15 << QRect(128, 36, 360, 22);
        // The top is 21 * 12 / 8 = 31.5 → 32 and the bottom is 29 * 12 / 8 = 43.5 → 44, so the
        // height is 12.
        QTest::newRow("fractional base unit")
            << QRect(7, 21, 59, 8) << 6.404 << 12 << QRect(11, 32, 95, 12);
        // The origin is scaled and rounded, 7.5 → 8 and 8.125 → 8, while a zero size stays zero.
        QTest::newRow("zero size") << QRect(5, 5, 0, 0) << 6.0 << 13 << QRect(8, 8, 0, 0);
    }

    void dialogUnitsToPixels() {
        QFETCH(QRect, units);
        QFETCH(double, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, pixels);
        QCOMPARE(DialogUnitsToPixels(units, DialogBaseUnits{baseX, baseY}), pixels);
    }

    void controlsFollowTheTemplateAndTheirTextsFit() {
        ShownDialog shown(app);
        // Base units come from the dialog's actual font, so the expected pixels follow whatever
        // font the test machine uses.
        const DialogBaseUnits base = BaseUnitsOf(shown.dialog.font());
        QVERIFY(base.x > 0 && base.y > 0);
        // 303 x 79 dialog units is the whole window.
        QCOMPARE(shown.dialog.size(), DialogUnitsToPixels(QRect(0, 0, 303, 79), base).size());
        const auto children =
            shown.dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        int index = 0;
        // Walks the template's controls in order. Each must exist by object name, sit exactly on
        // its mapped area, and be created in the same order as listed.
        for (const ControlTemplate& control : MainDialogTemplate().controls) {
            auto* widget = shown.dialog.findChild<QWidget*>(control.objectName);
            QVERIFY2(widget, control.objectName);
            const QRect area =
                DialogUnitsToPixels(QRect(control.x, control.y, control.cx, control.cy), base);
            // A label grows to the right when its font draws it wider.
            const QString shown = QString::fromUtf8(control.text).trimmed();
            QCOMPARE(
                widget->geometry(),
                qobject_cast<QLabel*>(widget)
                    ? area.adjusted(0, 0,
                                    std::max(0, widget->fontMetrics().horizontalAdvance(shown) -
                                                    area.width()),
                                    0)
                    : area);
            // Only direct children are counted, so this checks that the template lists every
            // direct child in the order it was made.
            QCOMPARE(children.at(index++), widget); // template order is creation order
            const QString text = QString::fromUtf8(control.text);
            const int textWidth = widget->fontMetrics().horizontalAdvance(text.trimmed());
            // Every control's trimmed text must fit its width, labels after widening included.
            QVERIFY2(textWidth <= widget->width(), qPrintable(text));
        }
        auto* hint = shown.dialog.findChild<QLabel*>("hintLabel");
        // The angle brackets are literal, and PlainText keeps them from being read as markup tags.
        QCOMPARE(hint->text(),
                 QString("Use <CTRL>+Click or <SHIFT>+Click to select multiple files. "));
        QCOMPARE(hint->textFormat(), Qt::PlainText);
        shown.dialog.close();
    }

    void keyboard_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        // With a source and a destination chosen.
        QTest::newRow("Enter at start runs Combine") << "" << int(Qt::Key_Return) << int(IDOK);
        QTest::newRow("keypad Enter at start runs Combine")
            << "" << int(Qt::Key_Enter) << int(IDOK);
        QTest::newRow("Enter in the destination box runs Combine")
            << "destinationEdit" << int(Qt::Key_Return) << int(IDOK);
        QTest::newRow("Enter in the sources box runs Combine")
            << "sourcesEdit" << int(Qt::Key_Return) << int(IDOK);
        // Done is focused by name, so Enter and Space press it instead of the default button.
        QTest::newRow("Enter on Done closes")
            << "doneButton" << int(Qt::Key_Return) << int(IDCANCEL);
        QTest::newRow("Space on Done closes")
            << "doneButton" << int(Qt::Key_Space) << int(IDCANCEL);
        QTest::newRow("Space on Combine runs Combine") << "" << int(Qt::Key_Space) << int(IDOK);
        // Esc closes even with a source and a destination chosen, and writes nothing.
        QTest::newRow("Esc closes") << "" << int(Qt::Key_Escape) << int(IDCANCEL);
        QTest::newRow("Esc in the destination box closes")
            << "destinationEdit" << int(Qt::Key_Escape) << int(IDCANCEL);
    }

    void keyboard() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "a.grb").c_str());
        shown.destination()->setText(QString::fromStdString(dir / "out.grb"));
        QWidget* target =
            focus.isEmpty() ? QApplication::focusWidget() : shown.dialog.findChild<QWidget*>(focus);
        // Focus is set before the catcher, so only what the key press shows is caught.
        target->setFocus();
        ModalCatcher catcher;
        QTest::keyClick(target, Qt::Key(key));
        QTRY_VERIFY(!shown.dialog.isVisible());
        QCOMPARE(shown.dialog.result(), result);
        // A complete run and a close must both pass without any message box.
        QCOMPARE(catcher.texts(), QStringList());
        // The output exists exactly when the result is IDOK.
        QCOMPARE(std::filesystem::exists(dir / "out.grb"), result == IDOK);
    }

    void combineWithSomethingMissingSaysWhatAndTouchesNothing_data() {
        QTest::addColumn<bool>("source");
        QTest::addColumn<QString>("destination"); // typed into the box
        QTest::addColumn<QString>("focus");       // where Enter is pressed; "" clicks Combine
        QTest::addColumn<QString>("message");
        // When nothing is chosen, the missing sources are named even though the destination is
        // missing too, so sources are checked first.
        const QString noFiles = "Choose the files to join first.";
        const QString noDestination = "Choose a destination file first.";
        QTest::newRow("nothing chosen, Enter at start") << false << ""
                                                        << "combineButton" << noFiles;
        QTest::newRow("nothing chosen, Combine clicked") << false << ""
                                                         << "" << noFiles;
        QTest::newRow("a destination but no source, Enter in its box")
            << false << "out.grb"
            << "destinationEdit" << noFiles;
        QTest::newRow("a source but no destination, Enter at start")
            << true << ""
            << "combineButton" << noDestination;
        QTest::newRow("a source but no destination, Enter in the sources box")
            << true << ""
            << "sourcesEdit" << noDestination;
    }

    void combineWithSomethingMissingSaysWhatAndTouchesNothing() {
        QFETCH(bool, source);
        QFETCH(QString, destination);
        QFETCH(QString, focus);
        QFETCH(QString, message);
        ScopedTempDir dir;
        // A compressed source, which a run would expand first.
        WriteFile(dir / "a.grb.bz2", Bz2Compress(GribText("a")));
        ShownDialog shown(app);
        if (source)
            shown.dialog.m_sourceList.Add((dir / "a.grb.bz2").c_str());
        if (!destination.isEmpty())
            shown.destination()->setText(QString::fromStdString(dir / destination.toStdString()));
        QWidget* focused =
            focus.isEmpty() ? QApplication::focusWidget() : shown.dialog.findChild<QWidget*>(focus);
        focused->setFocus();
        ModalCatcher catcher;

        // An empty focus clicks Combine; otherwise Return is pressed in the named control.
        if (focus.isEmpty())
            QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);
        else
            QTest::keyClick(focused, Qt::Key_Return);

        // Exactly one box, with the expected text and a warning icon, and the window stays open.
        QCOMPARE(catcher.texts(), QStringList{message});
        QCOMPARE(int(catcher.boxes().at(0).icon), int(QMessageBox::Warning));
        QVERIFY(shown.dialog.isVisible());
        // After the box, the focus returns to the control that had it, which QTRY_COMPARE waits
        // for.
        QTRY_COMPARE(QApplication::focusWidget(), focused);
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()),
                               std::filesystem::directory_iterator()),
                 1); // nothing expanded, nothing written
        // The tab order goes on from where the focus is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Tab then Backtab must bring the focus back to the same control, so the tab order is
        // intact after the box.
        QVERIFY(QApplication::focusWidget() != focused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), focused);
        shown.dialog.close();
    }

    void droppedFiles_data() {
        QTest::addColumn<QString>("over");         // the control the files are dropped on
        // "http:" names are made into URLs as they are; other names become file URLs in the test
        // folder.
        QTest::addColumn<QStringList>("dropped");  // in the test's folder; "http:" as is
        QTest::addColumn<bool>("taken");           // the drag is taken at all
        // An empty expected list means the sources keep kept.grb. A refused drop therefore changes
        // nothing.
        QTest::addColumn<QStringList>("sources");  // empty: as they were
        QTest::addColumn<QString>("destination");  // empty: as it was
        QTest::addColumn<QStringList>("messages"); // @: the test's folder
        QTest::newRow("files of two folders become the sources, in the order dropped")
            << "" << QStringList{"two/c.grb", "one/a.grb.bz2", "one/b.grb"} << true
            << QStringList{"two/c.grb", "one/a.grb.bz2", "one/b.grb"} << "" << QStringList();
        QTest::newRow("dropped on the sources box")
            << "sourcesEdit" << QStringList{"one/b.grb"} << true << QStringList{"one/b.grb"} << ""
            << QStringList();
        QTest::newRow("dropped on a \"...\" button")
            << "pickDestinationButton" << QStringList{"one/b.grb"} << true
            << QStringList{"one/b.grb"} << "" << QStringList();
        QTest::newRow("a link to a file is taken as dropped")
            << "" << QStringList{"link.grb"} << true << QStringList{"link.grb"} << ""
            << QStringList();
        // The drag is taken (true) but the whole drop is refused after it, with one message. Even
        // files that would do are not added.
        QTest::newRow("a folder among the files is refused")
            << "" << QStringList{"one/a.grb.bz2", "two", "one/b.grb"} << true << QStringList() << ""
            << QStringList{"@/two is a folder, not a file."};
        QTest::newRow("a named pipe is refused")
            << "" << QStringList{"one/b.grb", "pipe.grb"} << true << QStringList() << ""
            << QStringList{"@/pipe.grb is not a regular file."};
        QTest::newRow("one file on the destination box becomes the destination")
            << "destinationEdit" << QStringList{"two/out.grb"} << true << QStringList()
            << "two/out.grb" << QStringList();
        QTest::newRow("two files on the destination box are refused")
            << "destinationEdit" << QStringList{"one/b.grb", "two/c.grb"} << true << QStringList()
            << "" << QStringList{"Drop one file only on the destination box."};
        QTest::newRow("a folder on the destination box is refused")
            << "destinationEdit" << QStringList{"one"} << true << QStringList() << ""
            << QStringList{"@/one is a folder, not a file."};
        // A web address among the files makes the drag itself refused, with no message and nothing
        // changed.
        QTest::newRow("a web address is not taken")
            << "" << QStringList{"one/b.grb", "http://example.org/a.grb"} << false << QStringList()
            << "" << QStringList();
    }

    void droppedFiles() {
        QFETCH(QString, over);
        QFETCH(QStringList, dropped);
        QFETCH(bool, taken);
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(QStringList, messages);
        ScopedTempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        std::filesystem::create_directory(dir.path() / "one");
        std::filesystem::create_directory(dir.path() / "two");
        for (const char* name : {"one/a.grb.bz2", "one/b.grb", "two/c.grb", "two/out.grb"})
            WriteFile(dir / name, "GRIB7777");
        // The expected sources keep the link's own path, link.grb, not the path it points to.
        std::filesystem::create_symlink(dir.path() / "one/b.grb", dir.path() / "link.grb");
        // A named pipe, for the "not a regular file" refusal.
        QCOMPARE(mkfifo((dir / "pipe.grb").c_str(), 0600), 0);

        ShownDialog shown(app);
        const QString kept = folder + "/kept.grb";
        // The source is set in both the list and the box text, so an unchanged state can be
        // recognised afterwards.
        shown.dialog.m_sourceList.Add(kept.toStdString());
        // The box shows each path in quotes, joined by "+", which is what the check below
        // rebuilds.
        shown.dialog.m_sourcesText = ("\"" + kept + "\"").toStdString();
        shown.dialog.UpdateData(false);
        const QString typed = folder + "/typed.grb";
        shown.destination()->setText(typed);
        QList<QUrl> urls;
        for (const QString& name : dropped)
            urls << (name.startsWith("http:") ? QUrl(name)
                                              : QUrl::fromLocalFile(folder + "/" + name));
        ModalCatcher catcher;

        QWidget* target = over.isEmpty() ? &shown.dialog : shown.dialog.findChild<QWidget*>(over);
        QCOMPARE(DropFiles(&shown.dialog, target, urls), taken);
        // The drop has ended before anything shows: no box held it open.
        QCOMPARE(catcher.texts(), QStringList());
        QCoreApplication::processEvents();

        QStringList expectedSources{kept};
        if (!sources.isEmpty()) {
            expectedSources.clear();
            for (const QString& name : sources)
                expectedSources << folder + "/" + name;
        }
        QStringList list;
        for (const CString& path : shown.dialog.m_sourceList)
            list << QString::fromStdString(path.str());
        // Dropped sources replace the old list in the order dropped.
        QCOMPARE(list, expectedSources);
        QCOMPARE(shown.sources()->text(), "\"" + expectedSources.join("\"+\"") + "\"");
        // A refused or unrelated drop leaves the typed destination as it was.
        QCOMPARE(shown.destination()->text(),
                 destination.isEmpty() ? typed : folder + "/" + destination);
        QCOMPARE(catcher.texts(), messages.replaceInStrings("@", folder));
        for (const ModalCatcher::Box& box : catcher.boxes())
            QCOMPARE(box.owner, &shown.dialog);
        // The target turned Move into Copy, and b.grb is still in place.
        QVERIFY(std::filesystem::exists(dir / "one/b.grb")); // copied, never moved
        shown.dialog.close();
    }

    void commandLineFilesThatExistBecomeTheSources_data() {
        QTest::addColumn<QStringList>("given");    // in the test's folder
        QTest::addColumn<QStringList>("sources");  // what the sources are
        QTest::addColumn<QStringList>("messages"); // @: the test's folder
        // The message text is compared exactly, spelling included.
        const QString missing = "Cound not open input GRIB file @/%1.";
        QTest::newRow("all there") << QStringList{"b.grb", "a.grb.bz2"}
                                   << QStringList{"b.grb", "a.grb.bz2"} << QStringList();
        QTest::newRow("one gone among them")
            << QStringList{"a.grb.bz2", "gone.grb", "b.grb"} << QStringList{"a.grb.bz2", "b.grb"}
            << QStringList{missing.arg("gone.grb")};
        // Everything left out goes into one message, one line each, in the order given.
        QTest::newRow("a folder and two gone, named in one message")
            << QStringList{"gone1.grb", "a.grb.bz2", "one", "gone2.grb", "b.grb"}
            << QStringList{"a.grb.bz2", "b.grb"}
            << QStringList{missing.arg("gone1.grb") + "\n@/one is a folder, not a file.\n" +
                           missing.arg("gone2.grb")};
        QTest::newRow("none there")
            << QStringList{"gone.grb"} << QStringList() << QStringList{missing.arg("gone.grb")};
        QStringList many{"a.grb.bz2"};
        QStringList named;
        // Twelve missing files: gone0 to gone9 are named, and the other two are counted in a last
        // line.
        for (int i = 0; i < 12; ++i) {
            many << QString("gone%1.grb").arg(i);
            if (i < 10)
                named << missing.arg(QString("gone%1.grb").arg(i));
        }
        QTest::newRow("twelve gone: ten named, two counted")
            << many << QStringList{"a.grb.bz2"}
            << QStringList{named.join("\n") + "\nAnd 2 more files that cannot be joined."};
    }

    // "Open with" of many files where some are gone: the others are the
    // sources, and one message over the window, once it is shown, names the
    // ones left out.
    void commandLineFilesThatExistBecomeTheSources() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, messages);
        ScopedTempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        std::filesystem::create_directory(dir.path() / "one");
        WriteFile(dir / "a.grb.bz2", "GRIB7777");
        WriteFile(dir / "b.grb", "GRIB7777");
        // The catcher exists before the dialog, so a box shown while the dialog is being created
        // would be caught.
        ModalCatcher catcher;
        {
            CGribJoinDlg dialog;
            for (const QString& name : given)
                dialog.m_sourcesToOpen.emplace_back((folder + "/" + name).toStdString());
            app.m_pMainWnd = &dialog;
            QVERIFY(dialog.Create());
            // Nothing is shown before the window.
            QCOMPARE(catcher.texts(), QStringList());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // QTRY_COMPARE waits, because the message comes after the window is shown, not at
            // once.
            QTRY_COMPARE(catcher.texts(), messages.replaceInStrings("@", folder));
            for (const ModalCatcher::Box& box : catcher.boxes()) {
                QCOMPARE(box.owner, &dialog);
                // Each box's owner was visible when the box came up.
                QVERIFY(box.ownerVisible);
            }
            QStringList list;
            for (const CString& path : dialog.m_sourceList)
                list << QString::fromStdString(path.str());
            // The regular expression "^" prefixes the test folder to each expected name.
            QCOMPARE(list, sources.replaceInStrings(QRegularExpression("^"), folder + "/"));
            auto* box = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_SOURCES));
            // With no sources left, the box is empty rather than a pair of quotes.
            QCOMPARE(box->text(), sources.isEmpty() ? "" : "\"" + sources.join("\"+\"") + "\"");
            dialog.close();
        }
    }

    void existingDestinationIsReplacedOnlyWhenAgreed_data() {
        QTest::addColumn<QString>("how"); // typed, dropped, or typed over an agreed one
        QTest::addColumn<bool>("exists"); // the destination is there already
        QTest::addColumn<int>("answer");  // the button pressed, if asked
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("replaced");
        // The answer in this row is never used, since nothing is asked.
        QTest::newRow("typed, not there: no question")
            << "typed" << false << int(QMessageBox::Ok) << false << true;
        QTest::newRow("typed, there, Yes")
            << "typed" << true << int(QMessageBox::Yes) << true << true;
        QTest::newRow("typed, there, No")
            << "typed" << true << int(QMessageBox::No) << true << false;
        QTest::newRow("dropped, there, No")
            << "dropped" << true << int(QMessageBox::No) << true << false;
        QTest::newRow("dropped, there, Yes")
            << "dropped" << true << int(QMessageBox::Yes) << true << true;
        QTest::newRow("a link to a file, No")
            << "link" << true << int(QMessageBox::No) << true << false;
    }

    // A destination that is there is replaced only when the user said so;
    // No leaves everything as it was and the focus in the destination box.
    void existingDestinationIsReplacedOnlyWhenAgreed() {
        QFETCH(QString, how);
        QFETCH(bool, exists);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, replaced);
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        const std::string destination = dir / "out.grb";
        if (exists)
            WriteFile(destination, "old");
        std::string named = destination;
        if (how == "link") {
            named = dir / "link.grb";
            // The destination named in the box is a link to out.grb. The question names the link,
            // and the check reads the file it points to.
            std::filesystem::create_symlink(destination, named);
        }
        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "a.grb").c_str());
        if (how == "dropped") {
            QVERIFY(DropFiles(&shown.dialog, shown.destination(),
                              {QUrl::fromLocalFile(QString::fromStdString(named))}));
            QCoreApplication::processEvents();
        } else {
            shown.destination()->setFocus();
            // Typed key by key as real edits, not set with setText.
            QTest::keyClicks(shown.destination(), QString::fromStdString(named));
        }
        QCOMPARE(shown.destination()->text(), QString::fromStdString(named));
        ModalCatcher catcher;
        // The answer is set before Combine, so the question is answered as soon as it shows.
        catcher.Answer(QMessageBox::StandardButton(answer));

        QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);

        if (asked) {
            QCOMPARE(catcher.texts(), QStringList{QString::fromStdString(named) +
                                                  " already exists.\nDo you want to replace it?"});
            QCOMPARE(catcher.boxes().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(catcher.boxes().at(0).owner, &shown.dialog);
        } else {
            QCOMPARE(catcher.texts(), QStringList());
        }
        QCOMPARE(ReadFile(destination), replaced ? GribText("a") : std::string("old"));
        // The window closes only when the run went ahead. After No it stays open with the focus
        // and text in the destination box.
        QCOMPARE(shown.dialog.isVisible(), !replaced);
        if (!replaced) {
            QTRY_COMPARE(QApplication::focusWidget(), shown.destination());
            QCOMPARE(shown.destination()->text(), QString::fromStdString(named));
            shown.dialog.close();
        }
    }

    // Yes agrees to this very path: a second Combine (after a failed run)
    // does not ask again, but an edit of the box, even back to the same
    // text, asks anew.
    void agreementHoldsForTheExactPathUntilTheBoxIsEdited() {
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        const std::string destination = dir / "out.grb";
        const QString question =
            QString::fromStdString(destination) + " already exists.\nDo you want to replace it?";
        WriteFile(destination, "old");
        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "a.grb").c_str());
        shown.destination()->setFocus();
        QTest::keyClicks(shown.destination(), QString::fromStdString(destination));
        ModalCatcher catcher;
        // Combine, with a run that fails at its first read, so the window
        // stays open.
        const auto combineFailing = [&] {
            // The injector lives only inside the lambda, so only this click's run fails at its
            // first read, and later reads run normally.
            FaultInjector faults;
            faults.FailNth(SysCall::read, 0, EIO);
            QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);
        };
        catcher.Answer(QMessageBox::Yes);
        combineFailing();
        // Yes to the question, then the failed run's box: two boxes.
        QCOMPARE(catcher.texts().size(), 2); // the question, the failure
        QCOMPARE(catcher.texts().front(), question);
        QVERIFY(shown.dialog.isVisible());

        // The old content is written back before each Combine, so a replacement would show in the
        // checks.
        WriteFile(destination, "old");
        combineFailing();
        // Only the failure box is added: the Yes still holds for the unchanged path.
        QCOMPARE(catcher.texts().size(), 3); // the failure alone
        QVERIFY(catcher.texts().back() != question);

        // The same path, edited away and back: asked again; No keeps it.
        WriteFile(destination, "old");
        catcher.Answer(QMessageBox::No);
        shown.destination()->setFocus();
        // The path ends in "b" of "grb", so Backspace and "b" give back the same text through two
        // edits. That must still void the Yes.
        QTest::keyClick(shown.destination(), Qt::Key_Backspace);
        QTest::keyClicks(shown.destination(), "b");
        QCOMPARE(shown.destination()->text(), QString::fromStdString(destination));
        QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);
        // Asked again, and No leaves the old content.
        QCOMPARE(catcher.texts().size(), 4);
        QCOMPARE(catcher.texts().back(), question);
        QCOMPARE(ReadFile(destination), std::string("old"));

        catcher.Answer(QMessageBox::Yes);
        // Yes this time: the run completes, replaces the file and closes the window.
        QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);
        QCOMPARE(catcher.texts().size(), 5);
        QCOMPARE(catcher.texts().back(), question);
        QCOMPARE(ReadFile(destination), GribText("a"));
        QVERIFY(!shown.dialog.isVisible());
    }

    void layoutFollowsTheApplicationsFont_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("whileOpen"); // the font changes while the window is open
        // An empty family keeps the desktop font with no change.
        QTest::newRow("the desktop's default") << QString() << 0 << false;
        QTest::newRow("large text") << "DejaVu Sans" << 16 << false;
        QTest::newRow("a narrow family") << "Liberation Sans Narrow" << 11 << false;
        QTest::newRow("a serif family") << "DejaVu Serif" << 12 << false;
        QTest::newRow("made larger while the window is open") << "DejaVu Sans" << 14 << true;
    }

    void layoutFollowsTheApplicationsFont() {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(bool, whileOpen);
        const QFont desktop = QApplication::font();
        QFont font = desktop;
        if (!family.isEmpty())
            font = QFont(family, pointSize);
        // Set before the window is made, except in the row that sets it while the window is open.
        if (!whileOpen)
            QApplication::setFont(font);
        {
            ShownDialog shown(app);
            const QSize before = shown.dialog.size();
            if (whileOpen)
                QApplication::setFont(font);
            // QTRY_COMPARE waits until the font has reached the dialog, which for the while-open
            // row happens through events.
            QTRY_COMPARE(shown.dialog.font(), font);
            const DialogBaseUnits base = BaseUnitsOf(font);
            // The window size is recomputed from the new font's base units.
            QCOMPARE(shown.dialog.size(), DialogUnitsToPixels(QRect(0, 0, 303, 79), base).size());
            if (whileOpen)
                QVERIFY(shown.dialog.width() > before.width());
            // Every control is where its dialog units put it, and shows its
            // text whole, inside the window.
            for (const ControlTemplate& control : MainDialogTemplate().controls) {
                auto* widget = shown.dialog.findChild<QWidget*>(control.objectName);
                const QRect area =
                    DialogUnitsToPixels(QRect(control.x, control.y, control.cx, control.cy), base);
                QCOMPARE(widget->font(), font);
                // Position and height follow the units exactly. Width is not compared, since
                // labels may grow to fit their text.
                QCOMPARE(widget->pos(), area.topLeft());
                QCOMPARE(widget->height(), area.height());
                QVERIFY(shown.dialog.rect().contains(widget->geometry()));
                const QString text = QString::fromUtf8(control.text).trimmed();
                const QFontMetrics metrics(font);
                // Text width and line height are checked against the inside of the control, past
                // any frame.
                QVERIFY2(metrics.horizontalAdvance(text) <= widget->contentsRect().width(),
                         control.objectName);
                QVERIFY2(metrics.height() <= widget->contentsRect().height(), control.objectName);
            }
            shown.dialog.close();
        }
        // The desktop font is restored for the tests that follow.
        QApplication::setFont(desktop);
    }

    void closeRequestActsAsDone() {
        ShownDialog shown(app);
        // close() is accepted and gives IDCANCEL, as Done does.
        QVERIFY(shown.dialog.close());
        QCOMPARE(shown.dialog.result(), int(IDCANCEL));
    }

    void tabOrderFollowsTheTemplate() {
        ShownDialog shown(app);
        const QStringList expected{"doneButton",      "sourcesEdit",           "pickSourcesButton",
                                   "destinationEdit", "pickDestinationButton", "combineButton"};
        QStringList visited;
        // The focus starts on Combine, so six Tabs pass through every control and wrap back to
        // Combine, with Done right after it.
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, expected);
        shown.dialog.close();
    }

    void combineWritesTheDestinationTheBoxShows() {
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "a.grb").c_str());
        // The picked path is copied into the box by UpdateData(false), then edited by hand.
        shown.dialog.m_destinationPath = (dir / "picked.grb").c_str();
        shown.dialog.UpdateData(false);
        // Edited by hand after the pick: the edited name is what gets written.
        shown.destination()->setText(QString::fromStdString(dir / "typed.grb"));

        QTest::mouseClick(shown.button(IDOK), Qt::LeftButton);

        QVERIFY(!shown.dialog.isVisible());
        QCOMPARE(shown.dialog.result(), int(IDOK));
        QCOMPARE(ReadFile(dir / "typed.grb"), GribText("a"));
        // The value the box holds when Combine is pressed is what gets written; the earlier pick
        // is not.
        QVERIFY(!std::filesystem::exists(dir / "picked.grb"));
    }

    void failedRunIsReportedAndKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("destinationName");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("icon");
        QTest::newRow("a source cannot be read")
            << "out.grb" << true
            << QStringList{"A hardware I/O error was reported while accessing an unnamed file."}
            << int(QMessageBox::Critical);
        // The destination is a.grb, which is also a source. This run is refused with a warning,
        // and a.grb must stay as it was.
        QTest::newRow("the destination is a source")
            << "a.grb" << false
            << QStringList{"The output GRIB file @/a.grb is also one of the sources."}
            << int(QMessageBox::Warning);
    }

    void failedRunIsReportedAndKeepsTheDialogOpen() {
        QFETCH(QString, destinationName);
        QFETCH(bool, readFails);
        QFETCH(QStringList, texts);
        QFETCH(int, icon);
        ScopedTempDir dir;
        WriteFile(dir / "a.grb", GribText("a"));
        WriteFile(dir / "b.grb", GribText("b"));
        const QString folder = QString::fromStdString(dir.path().string());
        const QString destination = folder + "/" + destinationName;

        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "a.grb").c_str());
        shown.dialog.m_sourceList.Add((dir / "b.grb").c_str());
        shown.destination()->setText(destination);
        ModalCatcher catcher;
        std::optional<FaultInjector> faults;
        // Faults are injected only in the read-failure row.
        if (readFails)
            faults.emplace().FailNth(SysCall::read, 0, EIO);
        QTest::keyClick(shown.button(IDOK), Qt::Key_Return);
        // Dropped right after the key click, so ReadFile in the checks below reads normally.
        faults.reset();

        QCOMPARE(catcher.texts(), texts.replaceInStrings("@", folder));
        QCOMPARE(int(catcher.boxes().at(0).icon), icon);
        QCOMPARE(catcher.boxes().at(0).caption, QString("gribjoin"));
        QCOMPARE(catcher.boxes().at(0).owner, &shown.dialog);
        // The box is application modal and owned by the dialog, with the program's name as
        // caption.
        QVERIFY(catcher.boxes().at(0).applicationModal);
        QVERIFY(shown.dialog.isVisible());
        // The two sources and the destination are kept, so a second Combine can run at once.
        QCOMPARE(shown.dialog.m_sourceList.GetSize(), std::size_t{2});
        QCOMPARE(QString::fromStdString(shown.dialog.m_destinationPath.str()), destination);
        QCOMPARE(ReadFile(dir / "a.grb"), GribText("a"));
        shown.dialog.close();
    }

    void openFailureShowsAnExclamationBoxAndTheRunGoesOn() {
        ScopedTempDir dir;
        ShownDialog shown(app);
        shown.dialog.m_sourceList.Add((dir / "missing.grb").c_str());
        shown.destination()->setText(QString::fromStdString(dir / "out.grb"));
        ModalCatcher catcher;
        // The only source is missing; Return on OK runs Combine.
        QTest::keyClick(shown.button(IDOK), Qt::Key_Return);
        QCOMPARE(catcher.texts(),
                 QStringList{QString::fromStdString("Cound not open input GRIB file " +
                                                    (dir / "missing.grb") + ".")});
        QCOMPARE(int(catcher.boxes().at(0).icon), int(QMessageBox::Warning));
        // The missing file gets a warning box, yet the run goes on and the dialog closes with
        // IDOK.
        QCOMPARE(shown.dialog.result(), int(IDOK));
        QVERIFY(!shown.dialog.isVisible());
    }

    void f1AsksForTheDialogsHelpContext_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("asked");
        // Only F1 with no modifier asks for help.
        QTest::newRow("F1 alone") << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F1") << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+F1") << int(Qt::ControlModifier) << false;
        QTest::newRow("Alt+F1") << int(Qt::AltModifier) << false;
    }

    void f1AsksForTheDialogsHelpContext() {
        QFETCH(int, modifiers);
        QFETCH(bool, asked);
        ShownDialog shown(app);
        ModalCatcher catcher;
        // F1 is sent to the destination box and still asks for the dialog's help context, not one
        // for the box.
        QTest::keyClick(shown.destination(), Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
        if (asked) {
            // Exactly one request, with the dialog's context. The help file is missing, so the
            // failure box follows with the program's name as caption.
            QCOMPARE(app.helpContexts, std::vector<unsigned>{0x20066});
            QCOMPARE(catcher.texts(), QStringList{"Failed to launch help."});
            QCOMPARE(catcher.boxes().at(0).caption, QString("gribjoin"));
        } else {
            QVERIFY(app.helpContexts.empty());
            QCOMPARE(catcher.texts(), QStringList());
        }
        QVERIFY(shown.dialog.isVisible());
        shown.dialog.close();
    }

    void minimisedIconIsCentred_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::newRow("36 wide") << 36 << 2;
        QTest::newRow("32 wide") << 32 << 0;
        // The rows match (width - 32 + 1) / 2 in C++ integer division, which truncates toward
        // zero. For example, 36 gives 5 / 2 = 2, 30 gives -1 / 2 = 0, and 28 gives -3 / 2 = -1.
        QTest::newRow("30 wide truncates -1/2 to 0") << 30 << 0;
        QTest::newRow("28 wide truncates -3/2 to -1") << 28 << -1;
    }

    void minimisedIconIsCentred() {
        QFETCH(int, width);
        QFETCH(int, x);
        // The icon is square, so the same offset applies on both axes.
        QCOMPARE(CenteredIconPosition(QSize(width, width), QSize(32, 32)), QPoint(x, x));
    }

private:
    // One application object for all tests. Each ShownDialog makes its own dialog the main window,
    // and the help record is cleared after every test.
    TestApp app;
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
