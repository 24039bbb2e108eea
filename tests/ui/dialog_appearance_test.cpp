// SPDX-License-Identifier: MIT
#include "platform/gui/cwinapp.h"
#include "platform/gui/window_placement.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// What the main dialog shows to the eye and to assistive technology.
class DialogAppearanceTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The dialog is made the application's main window before it is created.
        m_app.m_pMainWnd = &m_dialog;
        m_dialog.Create();
        m_dialog.show();
        // Shown and exposed, so grabbed pixels and accessible names come from a window really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&m_dialog));
    }
    // Only hidden here; the same dialog member is created and shown again by the next init.
    void cleanup() { m_dialog.hide(); }

    void controlsHaveNamesThatSayWhatTheyAre_data() {
        // objectName finds the control; `shown` is its visible text; `name` is what assistive
        // technology reads out.
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("name");
        // Edit boxes have no text of their own to show (an empty `shown`), so their accessible
        // name must come from their label.
        QTest::newRow("the sources box is named by its label") << "sourcesEdit"
                                                               << ""
                                                               << "Source GRB Files";
        QTest::newRow("the destination box is named by its label") << "destinationEdit"
                                                                   << ""
                                                                   << "Destination File";
        // Here the visible text and the accessible name differ, because "..." alone says nothing
        // to a screen reader.
        QTest::newRow("the sources' \"...\" button says what it picks")
            << "pickSourcesButton"
            << "..."
            << "Choose the source files";
        QTest::newRow("the destination's \"...\" button says what it picks")
            << "pickDestinationButton"
            << "..."
            << "Choose the destination file";
        QTest::newRow("Combine is named by its text") << "combineButton"
                                                      << "Combine"
                                                      << "Combine";
        // A label is read out as its own text, colon included.
        QTest::newRow("a label is named by its text") << "sourcesLabel"
                                                      << "Source GRB Files:"
                                                      << "Source GRB Files:";
    }

    void controlsHaveNamesThatSayWhatTheyAre() {
        QFETCH(QString, objectName);
        QFETCH(QString, shown);
        QFETCH(QString, name);
        auto* control = m_dialog.findChild<QWidget*>(objectName);
        // A control renamed in the template fails here rather than crashing below.
        QVERIFY(control);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        // What the eye sees stays as it was.
        QCOMPARE(control->property("text").toString(), shown);
    }

    // The read-only sources box shows the window's colour behind its text;
    // the destination box, which takes typing, shows the colour of a field.
    void onlyTheReadOnlyBoxShowsTheWindowColour() {
        const QPalette palette = m_dialog.palette();
        // Without this check, a palette with equal colours would let the two comparisons below
        // pass without testing anything.
        QVERIFY(palette.color(QPalette::Window) != palette.color(QPalette::Base));
        QCOMPARE(ColourInside(IDC_SOURCES), palette.color(QPalette::Window));
        QCOMPARE(ColourInside(IDC_DESTINATION), palette.color(QPalette::Base));
    }

    void frameIsCentredInTheWorkArea_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("position");
        // (1024 - 457) / 2 = 283.5, giving 283 across, and (768 - 152) / 2 = 308 down: the frame's
        // full size is centred, not just its client area.
        QTest::newRow("the whole frame is centred, title bar included")
            << QRect(0, 0, 1024, 768) << QSize(457, 152) << QPoint(283, 308);
        // The area starts 30 pixels down: 30 + (738 - 152) / 2 = 323.
        QTest::newRow("a panel at the top moves the centre down")
            << QRect(0, 30, 1024, 738) << QSize(457, 152) << QPoint(283, 323);
        // Negative coordinates work as well: -1280 + (1280 - 457) / 2 gives -869, and (1024 - 152)
        // / 2 gives 436.
        QTest::newRow("a second screen to the left")
            << QRect(-1280, 0, 1280, 1024) << QSize(457, 152) << QPoint(-869, 436);
        // Across, (800 - 457) / 2 gives 171. Down, centring a 500-pixel frame in 400 pixels would
        // go above the area, so the top is held at 0 to keep the title bar reachable.
        QTest::newRow("a frame taller than the work area keeps its title bar visible")
            << QRect(0, 0, 800, 400) << QSize(457, 500) << QPoint(171, 0);
    }

    void frameIsCentredInTheWorkArea() {
        QFETCH(QRect, workArea);
        QFETCH(QSize, frame);
        QFETCH(QPoint, position);
        QCOMPARE(CentredFramePosition(workArea, frame), position);
    }

private:
    // The colour drawn in the middle of the empty edit box `id`.
    QColor ColourInside(int id) {
        auto* edit = qobject_cast<QLineEdit*>(m_dialog.GetDlgItem(id));
        // Emptied so that the middle pixel is background, not text.
        edit->clear();
        // grab() renders the widget into a pixmap. The centre pixel is away from the frame and the
        // border.
        const QImage image = edit->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    // Declared before the dialog, so the application object is built first and destroyed last.
    CWinApp m_app{"gribjoin"};
    CGribJoinDlg m_dialog;
};

// Builds the application and runs each private slot, with init and cleanup around every test
// function.
QTEST_MAIN(DialogAppearanceTest)
#include "dialog_appearance_test.moc"
