// SPDX-License-Identifier: MIT
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/qt_message_box.h"
#include "tests/support/file_dialog_driver.h"
#include "tests/support/modal_catcher.h"
#include "tests/support/test_files.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"
#include "ui/texts/report_texts.h"

#include <cerrno>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

namespace {

namespace fs = std::filesystem;

// Reads the std::string as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The main dialog, shown without a modal loop of its own, and the files of
// one test in a temporary folder.
class PickerFixture {
public:
    // The members are built in declaration order: app, dialog, dir, then folder, so `dir` already
    // exists when `folder` is filled from it.
    PickerFixture() : app("gribjoin") {
        app.m_pMainWnd = &dialog;
        dialog.Create();
        dialog.show();
        // Makes the dialog the active window, so the synthetic key presses of Click reach it.
        QApplication::setActiveWindow(&dialog);
        folder = Q(dir.path().string());
    }
    // Members go away after this body in reverse order, so the temporary folder is removed before
    // the dialog and the application.
    ~PickerFixture() { dialog.close(); }

    QLineEdit* edit(int id) { return qobject_cast<QLineEdit*>(dialog.GetDlgItem(id)); }
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(dialog.GetDlgItem(id)); }
    // As a user would: focus the button (Tab or a mouse press does) and press it.
    void Click(int id) {
        // A Space press clicks a focused QPushButton, and moving focus onto it takes focus from
        // any edit box first, as a user's Tab would.
        button(id)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button(id), Qt::Key_Space);
    }
    QStringList SourceList() const {
        QStringList list;
        // Reads the dialog's own list, not the text shown in the box, so the parsed order is
        // checked directly.
        for (const CString& path : dialog.m_sourceList)
            list << Q(path.str());
        return list;
    }
    // Joined as text, with no normalising, so "other/../x.grb" stays as written in expected paths.
    QString Path(const QString& name) const { return folder + "/" + name; }
    void Files(const QStringList& names) {
        for (const QString& name : names)
            WriteFile(dir / name.toStdString(), GribText(name.toStdString()));
    }

    CWinApp app;
    CGribJoinDlg dialog;
    ScopedTempDir dir;
    QString folder;
};

// How the user gives the names of a choice in the file dialog.
enum Gesture {
    // The file list has not been filled yet when the names are typed.
    TypedAtOnce,           // before the folder listing has arrived
    TypedOnceListed,       // after it has arrived
    // The listing's order changes after typing, which must not change the order the names were
    // given in.
    TypedThenListingSorted // after it has arrived, and it is sorted again
};

// The dialog's folder listing, once it holds `rows` entries.
QFileSystemModel* WaitForListing(QFileDialog* dialog, const QString& folder, int rows) {
    // The listing fills in the background, so the rows arrive some time after setDirectory.
    auto* listing = dialog->findChild<QFileSystemModel*>();
    // The QTRY macro returns on failure and so needs a void function; the lambda gives it one
    // inside this function, which returns a pointer.
    [&] { QTRY_COMPARE(listing->rowCount(listing->index(folder)), rows); }();
    return listing;
}

// Pastes `text` into the name box, which has the focus as it has when a
// user types, and closes the completion list if one popped up.
void TypeNames(QFileDialog* dialog, const QString& text) {
    // The name box of Qt's own file dialog, found by its object name.
    auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QApplication::setActiveWindow(dialog);
    nameBox->setFocus();
    // Waits, because activating a window and handing it focus complete through the event loop.
    [&] { QTRY_VERIFY(nameBox->hasFocus()); }();
    // One insertion, like a paste, instead of one key press per character.
    nameBox->insert(text);
    // A visible completion list would take the next clicks or keys meant for the dialog.
    if (nameBox->completer() && nameBox->completer()->popup()->isVisible())
        nameBox->completer()->popup()->hide();
}

void PressOpen(QFileDialog* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
}

// Ctrl+clicks `names` in the dialog's file list, one by one.
void CtrlClick(QFileDialog* dialog, QFileSystemModel* listing, const QString& folder,
               const QStringList& names) {
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    for (const QString& name : names) {
        // The row's rectangle is in viewport coordinates, which is where the click is sent.
        const QRect row = view->visualRect(listing->index(folder + "/" + name));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
    }
}

// Runs update-mime-database on `folder` and returns its exit status (-1 when
// it could not run). Started with posix_spawn rather than QProcess, whose
// fork ThreadSanitizer's runtime refuses once Qt's threads are running.
int UpdateMimeDatabase(const std::string& folder) {
    // posix_spawnp searches PATH for the program. The argument list must end with a null pointer.
    const char* arguments[] = {"update-mime-database", folder.c_str(), nullptr};
    pid_t child = 0;
    // environ carries the variables set with qputenv, as qputenv changes the process environment.
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments),
                     environ) != 0)
        return -1;
    int status = 0;
    // waitpid is retried when interrupted by a signal; any other error counts as not run.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by a signal has no exit status, so it counts as -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class FilePickersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Real Qt message boxes, so a ModalCatcher can find and answer them.
        SetMessageBoxHandler(ShowQtMessageBox);
        // Before the first file dialog: Qt reads the variable only once.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config.path().string()));
        // The file types of a desktop where GribJoin is installed, whose
        // names are longer than most ("GRIB weather data (bzip2-compressed)"),
        // in a MIME database of the test's own that comes first. Qt reads it
        // once, at the first look at a file's type.
        const fs::path mime = m_data.path() / "mime";
        // update-mime-database reads package files from the "packages" subfolder of the folder it
        // is given.
        fs::create_directories(mime / "packages");
        fs::copy_file(GRIBJOIN_MIME_PACKAGE, mime / "packages" / "gribjoin.xml");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_data.path().string()));
        // Every test below relies on this database, so failing to build it stops the whole run
        // here.
        QCOMPARE(UpdateMimeDatabase(mime.string()), 0);
    }

    void sourcePickBuildsTheListAndTheText_data() {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one file") << QStringList{"a.grb"};
        QTest::newRow("three files, in the order chosen")
            << QStringList{"c.grb", "a.grb.bz2", "b.grb"};
        // A double quote inside a name is not escaped in the box's text: the name is written
        // between quotes as it is.
        QTest::newRow("a name holding a double quote") << QStringList{"a\"b.grb"};
        QTest::newRow("names holding double quotes, among others")
            << QStringList{"a\"b.grb", "\"c\".grb", "d.grb"};
    }

    void sourcePickBuildsTheListAndTheText() {
        QFETCH(QStringList, names);
        PickerFixture f;
        f.Files(names);
        // Each Then answers the next file dialog in turn, as the two picks in
        // secondSourcePickReplacesTheFirst show.
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Choose(f.folder, names));

        // Returns only once the file dialog has closed; the driver answers it from inside its
        // modal loop.
        f.Click(IDC_PICK_SOURCES);

        QStringList paths;
        for (const QString& name : names)
            paths << f.Path(name);
        QCOMPARE(f.SourceList(), paths);
        // Each path is quoted and they are joined with +: two files give "/t/a.grb"+"/t/b.grb"
        // with the quotes.
        const QString text = "\"" + paths.join("\"+\"") + "\"";
        QCOMPARE(Q(f.dialog.m_sourcesText.str()), text);
        QCOMPARE(f.edit(IDC_SOURCES)->text(), text);
        // After the pick, focus goes back to the button that opened it.
        QCOMPARE(f.dialog.focusWidget(), f.button(IDC_PICK_SOURCES));
    }

    void sourcesKeepTheOrderTheUserGave_data() {
        QTest::addColumn<int>("gesture");
        QTest::newRow("typed before the folder listing has arrived") << int(TypedAtOnce);
        QTest::newRow("typed after the folder listing has arrived") << int(TypedOnceListed);
        QTest::newRow("typed, then the listing is sorted again") << int(TypedThenListingSorted);
    }

    // The order decides the order of the join, so it must follow the user,
    // never how busy the machine is.
    void sourcesKeepTheOrderTheUserGave() {
        QFETCH(int, gesture);
        const QStringList names{"c.grb.bz2", "a.grb", "b.grb.bz2"};
        PickerFixture f;
        f.Files(names);
        FileDialogDriver driver;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            QFileSystemModel* listing = nullptr;
            // Every case but TypedAtOnce waits for all three rows before typing.
            if (gesture != TypedAtOnce)
                listing = WaitForListing(dialog, f.folder, 3);
            // The names are typed out of alphabetical order, so any sorting would show up.
            TypeNames(dialog, "\"c.grb.bz2\" \"a.grb\" \"b.grb.bz2\"");
            if (gesture == TypedThenListingSorted)
                listing->sort(0, Qt::AscendingOrder);
            PressOpen(dialog);
        });

        f.Click(IDC_PICK_SOURCES);

        QCOMPARE(f.SourceList(),
                 (QStringList{f.Path("c.grb.bz2"), f.Path("a.grb"), f.Path("b.grb.bz2")}));
    }

    void clickedSourcesKeepTheOrderOfTheClicks_data() {
        QTest::addColumn<QStringList>("clicked");
        // One name is written bare even when it holds a quote. Several are each put in quotes,
        // inner quotes left as they are.
        QTest::addColumn<QString>("shown"); // what Qt writes into the name box
        QTest::newRow("three names")
            << QStringList{"c.grb", "a.grb", "d.grb"} << "\"c.grb\" \"a.grb\" \"d.grb\"";
        QTest::newRow("one name holding a double quote") << QStringList{"q\"1.grb"} << "q\"1.grb";
        QTest::newRow("names holding double quotes")
            << QStringList{"q\"1.grb", "a.grb", "\"q2\".grb"}
            << "\"q\"1.grb\" \"a.grb\" \"\"q2\".grb\"";
    }

    void clickedSourcesKeepTheOrderOfTheClicks() {
        QFETCH(QStringList, clicked);
        QFETCH(QString, shown);
        PickerFixture f;
        // Six files in all, which WaitForListing below expects.
        f.Files({"a.grb", "b.grb", "c.grb", "d.grb", "q\"1.grb", "\"q2\".grb"});
        FileDialogDriver driver;
        QString written;
        bool openEnabled = false;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            QFileSystemModel* listing = WaitForListing(dialog, f.folder, 6);
            CtrlClick(dialog, listing, f.folder, clicked);
            // Read before the sort, since sorting could rewrite what the box shows.
            written = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            // Re-sorting after the clicks must not reorder the selection.
            listing->sort(0, Qt::AscendingOrder);
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            // Quotes inside names must not leave Qt unable to read the box, which would disable
            // Open.
            openEnabled = buttons->button(QDialogButtonBox::Open)->isEnabled();
            PressOpen(dialog);
            // If Open was refused, the dialog is rejected so that Click returns and the
            // comparisons below report the failure.
            if (dialog->isVisible())
                dialog->reject();
        });

        f.Click(IDC_PICK_SOURCES);

        QCOMPARE(written, shown);
        QVERIFY(openEnabled);
        QStringList paths;
        for (const QString& name : clicked)
            paths << f.Path(name);
        QCOMPARE(f.SourceList(), paths);
    }

    void sourcesComeFromOneFolder_data() {
        // %1 becomes the folder's full path and %2 its last name.
        QTest::addColumn<QString>("typed");     // %1: the test's folder; %2: its name
        QTest::addColumn<QStringList>("taken"); // empty: refused
        QTest::newRow("a name with another folder's path is refused")
            << "\"a.grb\" \"%1/other/x.grb\"" << QStringList();
        QTest::newRow("a name in a subfolder beside a plain name is refused")
            << "\"a.grb\" \"other/x.grb\"" << QStringList();
        // The name leaves through "other" and comes back into this folder, so both names lie in
        // one folder.
        QTest::newRow("a name that leaves the folder and comes back is taken")
            << "\"a.grb\" \"other/../x.grb\"" << QStringList{"a.grb", "x.grb"};
        QTest::newRow("a name through the parent folder back into this one is taken")
            << "\"a.grb\" \"../%2/x.grb\"" << QStringList{"a.grb", "x.grb"};
        // A single quoted name is taken without the one-folder check, so the path keeps its "../"
        // as typed.
        QTest::newRow("one quoted name through the parent folder is taken as written")
            << "\"../%2/x.grb\"" << QStringList{"../%2/x.grb"};
        // "elsewhere" links to a folder in another temporary tree, so the file is not in the
        // chosen folder.
        QTest::newRow("a name through a link to another folder is refused")
            << "\"a.grb\" \"elsewhere/x.grb\"" << QStringList();
        // Through the link, ".." leads to the link target's real parent, away/deep, where an x.grb
        // also exists. Read as text, the same path would stay in this folder.
        QTest::newRow("a name through a link's parent, which is another folder, is refused")
            << "\"a.grb\" \"elsewhere/../x.grb\"" << QStringList();
        QTest::newRow("names written with the folder's own path are taken")
            << "\"%1/x.grb\" \"a.grb\"" << QStringList{"x.grb", "a.grb"};
        // An unquoted single name with a subfolder is taken as one path.
        QTest::newRow("one name in a subfolder is taken whole")
            << "other/x.grb" << QStringList{"other/x.grb"};
    }

    void sourcesComeFromOneFolder() {
        QFETCH(QString, typed);
        QFETCH(QStringList, taken);
        PickerFixture f;
        // Made before Files, which writes other/x.grb into it.
        fs::create_directory(f.dir.path() / "other");
        f.Files({"a.grb", "x.grb", "other/x.grb"});
        // A link to a folder elsewhere, whose parent is not this folder.
        ScopedTempDir away;
        fs::create_directories(away.path() / "deep/down");
        WriteFile(away / "deep/down/x.grb", "GRIB7777");
        // This x.grb is the one that "elsewhere/../x.grb" really reaches.
        WriteFile(away / "deep/x.grb", "GRIB7777");
        fs::create_directory_symlink(away.path() / "deep/down", f.dir.path() / "elsewhere");
        // A list from an earlier pick, which a refused pick must leave as it was.
        f.dialog.m_sourceList.Add("/data/kept.grb");
        FileDialogDriver driver;
        ModalCatcher catcher;
        bool stayedOpen = false;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            // %2 is replaced before %1.
            TypeNames(dialog, QString(typed)
                                  .replace("%2", QFileInfo(f.folder).fileName())
                                  .replace("%1", f.folder));
            PressOpen(dialog);
            // A refused choice leaves the dialog open after the message box, so the dialog is
            // rejected here for Click to return.
            stayedOpen = dialog->isVisible();
            if (stayedOpen)
                dialog->reject();
        });

        f.Click(IDC_PICK_SOURCES);

        QStringList paths;
        for (const QString& name : taken)
            paths << f.Path(QString(name).replace("%2", QFileInfo(f.folder).fileName()));
        // A refusal keeps the earlier list; an accepted pick replaces it.
        QCOMPARE(f.SourceList(), taken.isEmpty() ? QStringList{"/data/kept.grb"} : paths);
        QCOMPARE(stayedOpen, taken.isEmpty());
        QCOMPARE(catcher.texts(), taken.isEmpty()
                                      ? QStringList{"Choose files from one folder only."}
                                      : QStringList());
    }

    void secondSourcePickReplacesTheFirst() {
        PickerFixture f;
        f.Files({"a.grb", "b.grb", "c.grb"});
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Choose(f.folder, {"a.grb", "b.grb"}));
        driver.Then(FileDialogDriver::Choose(f.folder, {"c.grb"}));
        f.Click(IDC_PICK_SOURCES);
        f.Click(IDC_PICK_SOURCES);
        // The second pick replaces the list rather than adding to it.
        QCOMPARE(f.SourceList(), QStringList{f.Path("c.grb")});
        QCOMPARE(f.edit(IDC_SOURCES)->text(), "\"" + f.Path("c.grb") + "\"");
    }

    void pickersOfferGribFilesFirst_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("shownFilters");
        QTest::addColumn<QStringList>("matched");
        // Source picks take several existing files, and the list of accepted types includes the
        // compressed forms.
        QTest::newRow("source picker")
            << int(IDC_PICK_SOURCES)
            << int(QFileDialog::ExistingFiles)
            // clang-format off
            << QStringList{"Grib Files (*.grb;*.grib;*.grb2;*.grib2;"
                           "*.grb.bz2;*.grib.bz2;*.grb2.bz2;*.grib2.bz2;"
                           "*.grb.gz;*.grib.gz;*.grb2.gz;*.grib2.gz;"
                           "*.grb.xz;*.grib.xz;*.grb2.xz;*.grib2.xz;"
                           "*.grb.zst;*.grib.zst;*.grb2.zst;*.grib2.zst)",
                           // clang-format on
                           "All Files (*.*)"}
            << QStringList{"*.grb",      "*.grib",     "*.grb2",      "*.grib2",    "*.grb.bz2",
                           "*.grib.bz2", "*.grb2.bz2", "*.grib2.bz2", "*.grb.gz",   "*.grib.gz",
                           "*.grb2.gz",  "*.grib2.gz", "*.grb.xz",    "*.grib.xz",  "*.grb2.xz",
                           "*.grib2.xz", "*.grb.zst",  "*.grib.zst",  "*.grb2.zst", "*.grib2.zst"};
        // The destination is any file name, offered only plain GRIB extensions.
        QTest::newRow("destination picker")
            << int(IDC_PICK_DESTINATION) << int(QFileDialog::AnyFile)
            << QStringList{"Grib Files (*.grb;*.grib;*.grb2;*.grib2)", "All Files (*.*)"}
            << QStringList{"*.grb", "*.grib", "*.grb2", "*.grib2"};
    }

    void pickersOfferGribFilesFirst() {
        QFETCH(int, button);
        QFETCH(int, mode);
        QFETCH(QStringList, shownFilters);
        QFETCH(QStringList, matched);
        PickerFixture f;
        FileDialogDriver driver;
        QStringList filters;
        QStringList patterns;
        QString selectedFilter;
        int shownMode = -1;
        QWidget* owner = nullptr;
        driver.Then([&](QFileDialog* dialog) {
            shownMode = dialog->fileMode();
            owner = dialog->parentWidget();
            selectedFilter = dialog->selectedNameFilter();
            // The file type choices, read from Qt's own combo box by object name.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            for (int i = 0; i < types->count(); ++i)
                filters << types->itemText(i);
            // The patterns the file list actually filters by, under the first filter chosen.
            patterns = dialog->findChild<QFileSystemModel*>()->nameFilters();
            // Cancelled, so nothing in the dialog changes.
            dialog->reject();
        });
        f.Click(button);
        QCOMPARE(shownMode, mode);
        // The picker is the main dialog's child, so it sits over the dialog and is modal to it.
        QCOMPARE(owner, &f.dialog);
        // Each description is shown as written; the patterns are Qt's own.
        QCOMPARE(filters, shownFilters);
        // The GRIB filter is the one selected when the dialog opens.
        QCOMPARE(selectedFilter, shownFilters.front());
        QCOMPARE(patterns, matched);
    }

    // Size, Type and Date show whole ("107 bytes", not "107...tes"), beside
    // the name column, without scrolling.
    void fileListShowsItsColumnsWhole() {
        PickerFixture f;
        // A real GRIB file from the eccodes samples, whose size text fills the Size column.
        WriteFile(f.dir / "a.grb", ReadFile("/usr/share/eccodes/samples/GRIB1.tmpl"));
        // A long name with the longest type text.
        WriteFile(f.dir / "forecast-t06z.grb.bz2", Bz2Compress("GRIB7777"));
        FileDialogDriver driver;
        QStringList cut;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            const QFileSystemModel* listing = WaitForListing(dialog, f.folder, 2);
            // The longest type text the listing shows, as the package names it.
            QTRY_COMPARE(listing->type(listing->index(f.Path("forecast-t06z.grb.bz2"))),
                         QString("GRIB weather data (bzip2-compressed)"));
            // The widths that the rows and the titles need, as the view tells.
            const QAbstractItemView* view =
                dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            const QHeaderView* header = static_cast<const QTreeView*>(view)->header();
            const auto columnsCut = [&] {
                cut.clear();
                // Starts at column 1: the name column may be cut, the others may not.
                for (int column = 1; column < header->count(); ++column) {
                    // A column is cut when either its cells or its title need more than its width.
                    if (std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column)) >
                        header->sectionSize(column))
                        cut << header->model()->headerData(column, Qt::Horizontal).toString();
                }
                // A header wider than the viewport means the user has to scroll sideways.
                if (header->length() > view->viewport()->width())
                    cut << "the list is wider than its view";
                return cut;
            };
            // The columns that do not show whole, by name, when they stay so.
            QTRY_COMPARE(columnsCut().join(", "), QString());
            dialog->reject();
        });
        f.Click(IDC_PICK_SOURCES);
        // Proves the handler ran; otherwise `cut` would be empty without anything being checked.
        QCOMPARE(driver.dialogsSeen(), 1);
        // `cut` keeps what the last check found, so a failure here lists the cut columns in the
        // test's own result.
        QCOMPARE(cut, QStringList());
    }

    void cancelChangesNothingButKeepsTypedText_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("source picker") << int(IDC_PICK_SOURCES);
        QTest::newRow("destination picker") << int(IDC_PICK_DESTINATION);
    }

    void cancelChangesNothingButKeepsTypedText() {
        QFETCH(int, button);
        PickerFixture f;
        f.dialog.m_sourceList.Add("/data/a.grb");
        f.dialog.m_sourcesText = "\"/data/a.grb\"";
        // Pushes the list's text into the controls, as a pick would have left them.
        f.dialog.UpdateData(false);
        // Typed into the box but not yet read into m_destinationPath.
        f.edit(IDC_DESTINATION)->setText("/data/typed.grb");
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Cancel());

        f.Click(button);

        // Exactly one dialog, so the Cancel really came from the picker.
        QCOMPARE(driver.dialogsSeen(), 1);
        QCOMPARE(f.SourceList(), QStringList{"/data/a.grb"});
        QCOMPARE(f.edit(IDC_SOURCES)->text(), QString("\"/data/a.grb\""));
        // The click took the typed destination in, whatever became of the pick.
        QCOMPARE(Q(f.dialog.m_destinationPath.str()), QString("/data/typed.grb"));
        QCOMPARE(f.edit(IDC_DESTINATION)->text(), QString("/data/typed.grb"));
    }

    void largeSelectionsAreTakenWhole_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        QTest::newRow("forty names of 60 characters") << 40 << 60;
        // More than the 32767 characters that Qt's name box holds.
        QTest::newRow("140 names of 250 characters") << 140 << 250;
    }

    void largeSelectionsAreTakenWhole() {
        QFETCH(int, count);
        QFETCH(int, length);
        PickerFixture f;
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << QStringLiteral("gfs.t00z.pgrb2.0p25.f%1.").arg(i, 3, 10, QChar('0')) +
                         QString(length - 30, QChar('x')) + QStringLiteral(".grb2");
        QCOMPARE(names.front().size(), length);
        f.Files(names);
        // An earlier list, which the pick must replace completely.
        f.dialog.m_sourceList.Add("/data/a.grb");
        FileDialogDriver driver;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            // Pasted into the name box, as a user would give so many names.
            TypeNames(dialog, "\"" + names.join("\" \"") + "\"");
            PressOpen(dialog);
            if (dialog->isVisible()) // refused: the test fails below
                dialog->reject();
        });
        ModalCatcher catcher;

        f.Click(IDC_PICK_SOURCES);

        // No refusal and no warning box.
        QCOMPARE(catcher.texts(), QStringList());
        QStringList paths;
        for (const QString& name : names)
            paths << f.Path(name);
        QCOMPARE(f.SourceList(), paths);
        QCOMPARE(f.edit(IDC_SOURCES)->text(), "\"" + paths.join("\"+\"") + "\"");
    }

    void destinationIsTheNameAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("no extension stays without one") << "out";
        QTest::newRow("a .grb name") << "out.grb";
        QTest::newRow("a compressed-looking name") << "run.grb.bz2";
        QTest::newRow("another extension") << "joined.dat";
        QTest::newRow("double quotes inside the name are kept") << "out \"v2\".grb";
        // Quotes around a single destination name are kept, not taken as quoting.
        QTest::newRow("a name in double quotes keeps them") << "\"out.grb\"";
    }

    void destinationIsTheNameAsTyped() {
        QFETCH(QString, typed);
        PickerFixture f;
        f.edit(IDC_SOURCES)->setText("kept"); // survives a destination pick
        FileDialogDriver driver;
        QString proposed;
        driver.Then([&](QFileDialog* dialog) {
            // Read before the choice, to see what the dialog proposes.
            proposed = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            FileDialogDriver::Choose(f.folder, {typed})(dialog);
        });

        f.Click(IDC_PICK_DESTINATION);

        QCOMPARE(proposed, QString("grib"));
        // The name is used as typed: no extension added, quotes kept.
        QCOMPARE(Q(f.dialog.m_destinationPath.str()), f.Path(typed));
        QCOMPARE(f.edit(IDC_DESTINATION)->text(), f.Path(typed));
        QCOMPARE(f.edit(IDC_SOURCES)->text(), QString("kept"));
    }

    void destinationAgreedToInTheSaveDialogIsNotAskedAgain_data() {
        QTest::addColumn<QString>("then"); // what happens between the pick and Combine
        QTest::addColumn<bool>("existed"); // the file was there when it was picked
        QTest::addColumn<bool>("asked");   // Combine asks (and is answered No)
        QTest::newRow("Combine at once") << "" << true << false;
        // The text ends up the same, but typing over it counts as a new destination.
        QTest::newRow("the box edited back to the same path") << "edited" << true << true;
        // Dropping a file on the box replaces the pick, even with the same path.
        QTest::newRow("the same file dropped on the box") << "dropped" << true << true;
        // The file did not exist when picked, so the save dialog asked nothing that could count.
        QTest::newRow("a new name, made by another program before Combine")
            << "made" << false << true;
    }

    // The save dialog's question counts for the path it asked about, as long
    // as the box holds that very pick.
    void destinationAgreedToInTheSaveDialogIsNotAskedAgain() {
        QFETCH(QString, then);
        QFETCH(bool, existed);
        QFETCH(bool, asked);
        PickerFixture f;
        f.Files({"a.grb"});
        // One source, so that Combine has something to join.
        f.dialog.m_sourceList.Add(f.Path("a.grb").toStdString());
        const std::string destination = f.dir / "out.grb";
        if (existed)
            WriteFile(destination, "old");
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Choose(f.folder, {"out.grb"}));
        ModalCatcher catcher;
        // Answers the save dialog's replace question, when there is one, with Yes.
        catcher.Answer(QMessageBox::Yes);
        f.Click(IDC_PICK_DESTINATION);
        // The save dialog names only the file, not its folder.
        QCOMPARE(catcher.texts(),
                 existed ? QStringList{"out.grb already exists.\nDo you want to replace it?"}
                         : QStringList());
        QLineEdit* box = f.edit(IDC_DESTINATION);
        QCOMPARE(box->text(), f.Path("out.grb"));
        if (then == "edited") {
            box->setFocus();
            // Moves the cursor to the end without selecting anything.
            box->end(false);
            // "out.grb" becomes "out.gr" and then "out.grb" again.
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClicks(box, "b");
        } else if (then == "dropped") {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(f.Path("out.grb"))});
            // The box must accept the drag's entry before it is offered the drop.
            QDragEnterEvent enter(box->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(box, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(box->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(box, &drop);
            QVERIFY(drop.isAccepted());
            // Lets whatever the drop queued finish before the box is checked.
            QCoreApplication::processEvents();
        } else if (then == "made") {
            WriteFile(destination, "old");
        }
        QCOMPARE(box->text(), f.Path("out.grb"));
        // Boxes shown from here on are counted apart from the save dialog's.
        const std::size_t before = catcher.boxes().size();
        // Combine's question is answered No, so an asked run stops and keeps the old file.
        catcher.Answer(QMessageBox::No);

        // IDOK is the Combine button.
        QTest::mouseClick(f.button(IDOK), Qt::LeftButton);

        // `asked` becomes 0 or 1: the number of boxes expected from Combine.
        QCOMPARE(catcher.boxes().size() - before, std::size_t{asked});
        if (asked) {
            // Combine's question names the full path, unlike the save dialog's.
            QCOMPARE(catcher.texts().back(),
                     f.Path("out.grb") + " already exists.\nDo you want to replace it?");
            QCOMPARE(ReadFile(destination), std::string("old"));
            QVERIFY(f.dialog.isVisible());
        } else {
            // The destination now holds the one source's message.
            QCOMPARE(ReadFile(destination), GribText("a.grb"));
            // A successful run closes the dialog.
            QVERIFY(!f.dialog.isVisible());
        }
    }

    void destinationNameTooLongIsReported_data() {
        QTest::addColumn<QString>("typed");
        // 252 + 4 = 256 bytes, one more than fits.
        QTest::newRow("256 letters") << QString(252, QChar('n')) + ".grb";
        // 200 characters of two bytes each: 400 bytes, where 255 fit.
        QTest::newRow("200 two-byte letters") << QString(196, QChar(0xE9)) + ".grb";
    }

    void destinationNameTooLongIsReported() {
        QFETCH(QString, typed);
        PickerFixture f;
        FileDialogDriver driver;
        ModalCatcher catcher;
        bool stayedOpen = false;
        driver.Then([&](QFileDialog* dialog) {
            dialog->setDirectory(f.folder);
            TypeNames(dialog, typed);
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            // The destination picker is a save dialog, so its button is Save, not Open.
            QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        f.Click(IDC_PICK_DESTINATION);
        QVERIFY(stayedOpen);
        QCOMPARE(catcher.texts(),
                 QStringList{typed + "\nThis name is too long.\nChoose a shorter name or another "
                                     "folder."});
        // The refused name never reaches the dialog's destination.
        QCOMPARE(Q(f.dialog.m_destinationPath.str()), QString());
    }

    void destinationPickerProposesGribEveryTime() {
        PickerFixture f;
        FileDialogDriver driver;
        QStringList proposed;
        auto record = [&](QFileDialog* dialog) {
            proposed << dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            // Even after "first.grb" has been chosen, the next picker proposes "grib" again.
            FileDialogDriver::Choose(f.folder, {"first.grb"})(dialog);
        };
        driver.Then(record);
        driver.Then(record);
        f.Click(IDC_PICK_DESTINATION);
        f.Click(IDC_PICK_DESTINATION);
        QCOMPARE(proposed, (QStringList{"grib", "grib"}));
    }

    void destinationInAMissingFolderIsRefusedByTheDialog() {
        PickerFixture f;
        FileDialogDriver driver;
        ModalCatcher catcher;
        bool stayedOpen = false;
        driver.Then([&](QFileDialog* dialog) {
            FileDialogDriver::Choose(f.folder, {"missing/out.grb"})(dialog);
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        f.Click(IDC_PICK_DESTINATION);
        QVERIFY(stayedOpen);
        QCOMPARE(catcher.boxes().size(), std::size_t{1});
        // Qt's own dialog gives this refusal, and the test checks only the part of its text it is
        // sure of.
        QVERIFY(catcher.texts().front().contains("does not exist"));
        QCOMPARE(Q(f.dialog.m_destinationPath.str()), QString());
    }

    // The program keeps no settings: a pick, taken or cancelled, leaves the
    // user's configuration folder as it was.
    void picksWriteNoSettings() {
        PickerFixture f;
        f.Files({"a.grb"});
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Choose(f.folder, {"a.grb"}));
        // The second picker is cancelled, covering both ways a pick can end.
        driver.Then(FileDialogDriver::Cancel());
        f.Click(IDC_PICK_SOURCES);
        f.Click(IDC_PICK_DESTINATION);
        QCOMPARE(driver.dialogsSeen(), 2);
        QCOMPARE(f.SourceList(), QStringList{f.Path("a.grb")});
        // m_config is where XDG_CONFIG_HOME points, so any settings file would appear here.
        QVERIFY(fs::is_empty(m_config.path()));
    }

    void wholeProgramJoinsPickedSamples() {
        const fs::path samples = "/usr/share/eccodes/samples";
        const std::string grib1 = ReadFile(samples / "GRIB1.tmpl");
        const std::string grib2 = ReadFile(samples / "GRIB2.tmpl");
        const std::string gaussian = ReadFile(samples / "reduced_gg_pl_32_grib2.tmpl");
        PickerFixture f;
        WriteFile(f.dir / "a.grb", grib1);
        WriteFile(f.dir / "b.grb.bz2", Bz2Compress(grib2));
        // Two bzip2 streams back to back: the Gaussian sample, then the GRIB1 sample.
        WriteFile(f.dir / "c.grb.bz2", Bz2Compress(gaussian) + Bz2Compress(grib1));
        FileDialogDriver driver;
        driver.Then(FileDialogDriver::Choose(f.folder, {"c.grb.bz2", "a.grb", "b.grb.bz2"}));
        driver.Then(FileDialogDriver::Choose(f.folder, {"joined.grb"}));
        ModalCatcher catcher;
        // c.grb.bz2 holds the message of a.grb too: the run says so.
        QString report;
        // The report window is modal; this timer fires inside its loop, reads the text and presses
        // Return to close it.
        QTimer reportCloser;
        connect(&reportCloser, &QTimer::timeout, [&] {
            QWidget* window = QApplication::activeModalWidget();
            // Other modal windows, such as message boxes, are left to the ModalCatcher.
            if (window == nullptr || window->objectName() != "joinReportWindow")
                return;
            report = window->findChild<QPlainTextEdit*>("reportText")->toPlainText();
            QTest::keyClick(window, Qt::Key_Return);
        });
        reportCloser.start(10);

        f.Click(IDC_PICK_SOURCES);
        f.Click(IDC_PICK_DESTINATION);
        // The destination was chosen through the picker, not typed.
        QTest::mouseClick(f.button(IDOK), Qt::LeftButton);

        QCOMPARE(catcher.texts(), QStringList());
        // Four messages from three files: a.grb's message repeats c.grb.bz2's second, and is
        // reported but joined all the same. The byte count is grouped as the program prints it.
        QCOMPARE(report, QString("Joined 3 files: 4 messages, %1 bytes.\n%2: 1 repeated message, "
                                 "joined all the same (first in c.grb.bz2)")
                             .arg(QString::fromStdString(
                                 GroupedNumber(gaussian.size() + 2 * grib1.size() + grib2.size())))
                             .arg(f.Path("a.grb")));
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.dialog.result(), int(IDOK));
        // In pick order: c's two messages, then a's, then b's.
        QVERIFY(ReadFile(f.dir / "joined.grb") == gaussian + grib1 + grib1 + grib2);
        // Each compressed source's expansion is also left beside it, named without ".bz2".
        QVERIFY(ReadFile(f.dir / "b.grb") == grib2);
        QVERIFY(ReadFile(f.dir / "c.grb") == gaussian + grib1);
    }

private:
    ScopedTempDir m_config; // the user's configuration folder in these tests
    ScopedTempDir m_data;   // the user's data folder: the MIME database
};

// The application is built first, then each slot runs, with initTestCase running once before all
// of them.
QTEST_MAIN(FilePickersTest)
#include "file_pickers_test.moc"
