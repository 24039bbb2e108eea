// SPDX-License-Identifier: MIT
#include "platform/gui/picker_dialog.h"

#include "platform/gui/file_selection.h"

#include <algorithm>
#include <utility>

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTreeView>

PickerDialog::PickerDialog(QWidget* parent, bool pathMustExist)
    : QFileDialog(parent), m_pathMustExist(pathMustExist) {
    setOption(QFileDialog::DontUseNativeDialog);
    // Qt selects the rows that typed names name, but only once the folder
    // listing, loaded on another thread, has arrived; a later change of the
    // selection rewrites the name box from the rows, in their order, when
    // the box has lost the focus. Typing owns the name box: the rows that Qt
    // selected for it are let go at once (its own handler runs first).
    if (auto* nameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(nameBox, &QLineEdit::textEdited, this, [this] { m_typed = true; });
        connect(nameBox, &QLineEdit::textChanged, this, [this, nameBox] {
            if (std::exchange(m_typed, false) || nameBox->hasFocus())
                ClearViewSelection();
        });
    }
    if (auto* listing = findChild<QFileSystemModel*>())
        connect(listing, &QFileSystemModel::directoryLoaded, this, &PickerDialog::FitColumns);
}

// Qt gives the Size, Type and Date columns fixed widths that cut what they
// show ("107...tes"). Once a folder's listing is in, they take the width of
// their contents, and the dialog grows, within the screen's work area, to
// show them all beside the name column.
void PickerDialog::FitColumns() {
    auto* view = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr)
        return;
    const QHeaderView* header = view->header();
    for (int column = 1; column < header->count(); ++column)
        view->resizeColumnToContents(column);
    const int missing = header->length() - view->viewport()->width();
    if (missing <= 0)
        return;
    // The dialog grows on both sides, so it stays centred where it was.
    QRect area = geometry().adjusted(-missing / 2, 0, missing - missing / 2, 0);
    if (const QScreen* screen = this->screen()) {
        const QRect screenArea = screen->availableGeometry();
        area.setWidth(std::min(area.width(), screenArea.width()));
        area.moveLeft(
            std::clamp(area.left(), screenArea.left(), screenArea.right() - area.width() + 1));
    }
    setGeometry(area);
}

void PickerDialog::ClearViewSelection() {
    if (auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView")))
        view->selectionModel()->clearSelection();
}

void PickerDialog::accept() {
    const QStringList files = FilesInTheUsersOrder();
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    const std::optional<FolderAndNames> selection = SplitIntoOneFolder(paths);
    if (!files.isEmpty()) {
        // The result names one folder for all files: a name typed with
        // another folder would otherwise be looked for in the first one's.
        if (!selection) {
            QMessageBox::warning(this, windowTitle(), tr("Choose files from one folder only."));
            return;
        }
        if (!FoldersExist(files))
            return;
        m_chosen = *selection;
    }
    // Qt's own checks follow: every file must exist, a folder is entered.
    QFileDialog::accept();
}

// Qt answers with the rows selected in its view when there are any, and with
// the names in the name box otherwise. The box shows what the user did: the
// names typed, or the names clicked, which Qt writes into it in the order
// clicked. So when it holds text, the rows are set aside and Qt reads the
// names from the box, in order.
QStringList PickerDialog::FilesInTheUsersOrder() {
    const auto* nameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameBox && !nameBox->text().isEmpty())
        ClearViewSelection();
    return selectedFiles();
}

bool PickerDialog::FoldersExist(const QStringList& files) {
    if (!m_pathMustExist)
        return true;
    for (const QString& file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!QFileInfo(folder).isDir()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nThis folder does not exist.\n"
                                    "Check the path and try again.")
                                     .arg(folder));
            return false;
        }
    }
    return true;
}

void KeepNoFileDialogSettings() {
    // Qt's dialog reads and writes them through QSettings, which nothing else
    // in this program uses. A settings folder inside /dev/null can never be
    // made, so QSettings finds nothing to read and refuses every write before
    // it creates any file or lock.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
}
