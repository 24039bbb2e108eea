// SPDX-License-Identifier: MIT
#include "platform/gui/picker_dialog.h"

#include "platform/gui/file_selection.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <QAbstractItemView>
#include <QChildEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    if (QLineEdit* nameBox = NameBox()) {
        // Qt's box holds 32767 characters, and cuts off the names of a large
        // selection that it writes into it.
        nameBox->setMaxLength(std::numeric_limits<int>::max());
        connect(nameBox, &QLineEdit::textEdited, this, [this] { m_typed = true; });
        connect(nameBox, &QLineEdit::textChanged, this, [this, nameBox] {
            if (std::exchange(m_typed, false) || nameBox->hasFocus())
                ClearViewSelection();
            EnableAcceptButton();
        });
    }
    // The listing's rows come first; their sizes and type texts may follow
    // in later updates, after which the columns are fitted again, once for
    // a burst of them.
    m_fitColumnsSoon.setSingleShot(true);
    m_fitColumnsSoon.setInterval(50);
    connect(&m_fitColumnsSoon, &QTimer::timeout, this, &PickerDialog::FitColumns);
    if (auto* listing = findChild<QFileSystemModel*>()) {
        connect(listing, &QFileSystemModel::directoryLoaded, this, &PickerDialog::FitColumns);
        connect(listing, &QFileSystemModel::dataChanged, &m_fitColumnsSoon,
                qOverload<>(&QTimer::start));
    }
    // Qt disables Open or Save while its own reading of the name box finds
    // no file it could take, and it reads a double quote as the end of a
    // name. The box is read here instead, and the checks on accepting tell
    // what is wrong: the button stays enabled whenever the box holds text.
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        buttons->installEventFilter(this);
}

bool PickerDialog::eventFilter(QObject* watched, QEvent* event) {
    // Qt makes the buttons anew when the accept mode is set. A button is
    // still being built when it is added: only its QObject part is there.
    if (event->type() == QEvent::ChildAdded && watched->objectName() == "buttonBox") {
        static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    } else if (event->type() == QEvent::EnabledChange) {
        EnableAcceptButton();
    }
    return QFileDialog::eventFilter(watched, event);
}

void PickerDialog::EnableAcceptButton() {
    const QLineEdit* nameBox = NameBox();
    const auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (nameBox == nullptr || buttons == nullptr || nameBox->text().isEmpty())
        return;
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && !button->isEnabled())
            button->setEnabled(true);
    }
}

QLineEdit* PickerDialog::NameBox() const {
    return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Qt gives the Size, Type and Date columns fixed widths that cut what they
// show ("107...tes", "GRIB weather data (bzip2-...)"). They take the width of
// their contents, whatever a type's text, and the dialog grows, within the
// screen's work area, to show them all beside the names. Where the screen is
// too narrow for that, the name column gives way: a long name is shortened,
// the other columns show whole.
void PickerDialog::FitColumns() {
    auto* view = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        view->resizeColumnToContents(column);
        if (!header->isSectionHidden(column))
            others += header->sectionSize(column);
    }
    const int namesNeed =
        std::max(static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(0),
                 header->sectionSizeHint(0));
    int available = view->viewport()->width();
    if (const int missing = namesNeed + others - available; missing > 0) {
        // The dialog grows on both sides, so it stays centred where it was.
        QRect area = geometry().adjusted(-missing / 2, 0, missing - missing / 2, 0);
        if (const QScreen* screen = this->screen()) {
            const QRect screenArea = screen->availableGeometry();
            area.setWidth(std::min(area.width(), screenArea.width()));
            area.moveLeft(
                std::clamp(area.left(), screenArea.left(), screenArea.right() - area.width() + 1));
        }
        available += std::max(0, area.width() - width());
        setGeometry(area);
    }
    if (header->sectionSize(0) + others > available)
        header->resizeSection(0, std::max(available - others, header->minimumSectionSize()));
}

void PickerDialog::ClearViewSelection() {
    if (auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView")))
        view->selectionModel()->clearSelection();
}

// The picker's own messages below stay in this layer, marked for Qt's
// translation (tr) as the file dialog's are: they tell of files and folders
// as any program's picker does, not of joining.
void PickerDialog::accept() {
    QLineEdit* nameBox = NameBox();
    if (nameBox && nameBox->text() == QStringLiteral("..")) {
        // Qt's own shortcut: ".." goes up one folder.
        QDir folder = directory();
        if (folder.cdUp())
            setDirectory(folder);
        nameBox->selectAll();
        return;
    }
    const QStringList files = FilesInTheUsersOrder();
    if (files.isEmpty() || EnteredAFolder(files))
        return;
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    // The result names one folder for all files: a name typed with another
    // folder would otherwise be looked for in the first one's.
    const std::optional<FolderAndNames> selection =
        SplitIntoOneFolder(paths, [](const std::string& first, const std::string& second) {
            std::error_code error;
            return std::filesystem::equivalent(first, second, error);
        });
    if (!selection) {
        QMessageBox::warning(this, windowTitle(), tr("Choose files from one folder only."));
        return;
    }
    if (!FoldersExist(files))
        return;
    if (acceptMode() == QFileDialog::AcceptOpen) {
        if (!FilesExist(files))
            return;
    } else if (!NameFits(files.front()) || !MayReplace(files.front())) {
        return;
    }
    m_chosen = *selection;
    QDialog::accept();
}

// The rows selected in the view when the name box is empty; otherwise the
// names in the box, which shows what the user did: the names typed, or the
// names clicked, which Qt writes into it in the order clicked.
QStringList PickerDialog::FilesInTheUsersOrder() {
    const QLineEdit* nameBox = NameBox();
    if (nameBox == nullptr || nameBox->text().isEmpty())
        return selectedFiles();
    ClearViewSelection();
    const QString text = nameBox->text();
    // A name that holds quotes is a name when a file of that name is there.
    const bool single =
        fileMode() != QFileDialog::ExistingFiles || QFileInfo::exists(FullPath(text));
    QStringList files;
    for (const std::string& name : SplitTypedNames(text.toStdString(), single))
        files << FullPath(QString::fromStdString(name));
    return files;
}

// A typed name as a full path: from the dialog's folder unless it is one
// already, with "~" for the home folder and the default suffix added to a
// name without one, as Qt's dialog reads them.
QString PickerDialog::FullPath(const QString& typed) const {
    QString path = typed;
    const QString folder = directory().absolutePath();
    if ((path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) &&
        !QFileInfo::exists(folder + QLatin1Char('/') + path))
        path = QDir::homePath() + path.mid(1);
    if (!defaultSuffix().isEmpty() && !QFileInfo(path).fileName().contains(QLatin1Char('.')) &&
        !QFileInfo(QDir(folder), path).isDir())
        path += QLatin1Char('.') + defaultSuffix();
    if (QDir::isAbsolutePath(path))
        return path;
    return folder.endsWith(QLatin1Char('/')) ? folder + path : folder + QLatin1Char('/') + path;
}

// A folder among the names is opened rather than chosen, as in Qt's dialog.
bool PickerDialog::EnteredAFolder(const QStringList& files) {
    const QStringList candidates =
        acceptMode() == QFileDialog::AcceptOpen ? files : QStringList{files.front()};
    for (const QString& file : candidates) {
        if (QFileInfo(file).isDir()) {
            setDirectory(file);
            if (acceptMode() == QFileDialog::AcceptOpen)
                NameBox()->clear();
            return true;
        }
    }
    return false;
}

bool PickerDialog::FilesExist(const QStringList& files) {
    for (const QString& file : files) {
        if (!QFileInfo::exists(file)) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nFile not found.\nPlease verify the "
                                    "correct file name was given.")
                                     .arg(QFileInfo(file).fileName()));
            return false;
        }
    }
    return true;
}

// A new name must fit the file system's limits, which count bytes. Qt's
// dialog only greys out its button for a name too long, without a word.
bool PickerDialog::NameFits(const QString& file) {
    const QFileInfo info(file);
    if (info.exists())
        return true;
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const long nameMax = pathconf(folder.constData(), _PC_NAME_MAX);
    const long pathMax = pathconf(folder.constData(), _PC_PATH_MAX);
    const auto nameBytes = static_cast<long>(QFile::encodeName(info.fileName()).size());
    const auto pathBytes = static_cast<long>(QFile::encodeName(file).size());
    if ((nameMax < 0 || nameBytes <= nameMax) && (pathMax < 0 || pathBytes < pathMax))
        return true;
    QMessageBox::warning(this, windowTitle(),
                         tr("%1\nThis name is too long.\nChoose a shorter name or another "
                            "folder.")
                             .arg(info.fileName()));
    return false;
}

bool PickerDialog::MayReplace(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() || testOption(QFileDialog::DontConfirmOverwrite))
        return true;
    return QMessageBox::warning(
               this, windowTitle(),
               tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
