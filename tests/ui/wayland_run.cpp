// SPDX-License-Identifier: MIT
// The program as shipped (its application object, AfxWinMain and the main
// window's own loop) on Qt's Wayland platform, in a compositor started by
// wayland_test.sh. Once the main window is on the screen it is given a plain
// and a compressed source and a destination, Combine is pressed, and after
// the program has ended the destination must hold both sources.
#include "platform/core/message_box.h"
#include "tests/support/test_files.h"
#include "ui/gribjoin_app.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

CGribJoinApp theApp;

namespace {

const std::string kSamples = "/usr/share/eccodes/samples/";

struct Fixture {
    ScopedTempDir dir;
    std::string plain = dir / "a.grb";
    std::string compressed = dir / "b.grb.bz2";
    std::string destination = dir / "joined.grb";
    std::string expected;
};
Fixture* g_fixture = nullptr;

// What was seen of the main window before Combine.
QString g_windowSeen;

int Fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

// Started with the application: waits for the main window to be shown on
// the compositor, notes what kind of window it is, then fills it in and
// presses Combine. A window that never comes ends the program.
void DriveTheMainWindow() {
    // The command line is read by a core application first; only the
    // application that shows the window is driven.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr)
        return;
    auto* poll = new QTimer(application);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto* dialog = dynamic_cast<CGribJoinDlg*>(AfxGetApp()->m_pMainWnd);
        if (dialog == nullptr || !dialog->isVisible() || dialog->windowHandle() == nullptr ||
            !dialog->windowHandle()->isExposed())
            return;
        poll->stop();
        const QWindow* window = dialog->windowHandle();
        g_windowSeen =
            QStringLiteral("platform %1, app id %2, %3, %4, %5")
                .arg(QGuiApplication::platformName(), QGuiApplication::desktopFileName(),
                     window->type() == Qt::Window ? "normal window" : "not a normal window",
                     window->transientParent() ? "over another window" : "over none",
                     window->modality() == Qt::NonModal ? "blocking none" : "modal");
        dialog->m_sourceList.Add(g_fixture->plain.c_str());
        dialog->m_sourceList.Add(g_fixture->compressed.c_str());
        qobject_cast<QLineEdit*>(dialog->GetDlgItem(IDC_DESTINATION))
            ->setText(QString::fromStdString(g_fixture->destination));
        qobject_cast<QPushButton*>(dialog->GetDlgItem(IDOK))->click();
    });
    poll->start(50);
    QTimer::singleShot(60000, application, [] {
        std::fprintf(stderr, "FAIL: the main window did not appear within a minute\n");
        std::_Exit(1);
    });
}
Q_COREAPP_STARTUP_FUNCTION(DriveTheMainWindow)

} // namespace

int main(int argc, char** argv) {
    Fixture fixture;
    g_fixture = &fixture;
    const std::string grib1 = ReadFile(kSamples + "GRIB1.tmpl");
    const std::string grib2 = ReadFile(kSamples + "GRIB2.tmpl");
    WriteFile(fixture.plain, grib1);
    WriteFile(fixture.compressed, Bz2Compress(grib2));
    fixture.expected = grib1 + grib2;

    AfxWinMain(argc, argv);

    std::printf("main window: %s\n", qPrintable(g_windowSeen));
    if (!g_windowSeen.startsWith(QStringLiteral("platform wayland,")))
        return Fail("the program did not run on Wayland");
    if (!g_windowSeen.endsWith(QStringLiteral("normal window, over none, blocking none")))
        return Fail("the main window is not a normal top-level window");
    if (ReadFile(fixture.destination) != fixture.expected)
        return Fail("the destination does not hold the two sources in order");
    std::printf("joined: %zu bytes, the plain and the expanded source in order\n",
                fixture.expected.size());
    return 0;
}
