// SPDX-License-Identifier: MIT
#include "platform/gui/cfiledialog.h"

#include "platform/core/message_box.h"
#include "platform/gui/cdialog.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/file_filter.h"
#include "platform/gui/picker_dialog.h"

#include <QApplication>
#include <QPointer>

namespace {

// A save dialog takes any name. An open dialog with OFN_ALLOWMULTISELECT takes several existing
// files, whether or not OFN_FILEMUSTEXIST is set. Otherwise, a single name must exist only under
// OFN_FILEMUSTEXIST.
QFileDialog::FileMode FileModeFor(bool open, unsigned flags) {
    if (!open)
        return QFileDialog::AnyFile;
    if (flags & OFN_ALLOWMULTISELECT)
        return QFileDialog::ExistingFiles;
    return (flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile;
}

QString ToQString(const CString& text) {
    return QString::fromStdString(text.str());
}

} // namespace

// OFN_ENABLEHOOK, OFN_ENABLESIZING and OFN_EXPLORER are always added to the caller's flags, so
// GetFlags reports them and the size grip below is always on. A null defaultExtension stays
// nullopt, unlike "", which still sets an empty suffix.
CFileDialog::CFileDialog(bool openFileDialog, const char* defaultExtension, const char* fileName,
                         unsigned flags, const char* filter, QWidget* parentWnd)
    : m_openFileDialog(openFileDialog),
      m_defaultExtension(defaultExtension ? std::optional<CString>(defaultExtension)
                                          : std::nullopt),
      m_initialFileName(fileName),
      m_flags(flags | OFN_ENABLEHOOK | OFN_ENABLESIZING | OFN_EXPLORER), m_filter(filter),
      m_parent(parentWnd) {}

CFileDialog::~CFileDialog() = default;

int CFileDialog::DoModal() {
    CWinApp* app = AfxGetApp();
    // The owner is the given parent, else the application's main window, else none.
    QWidget* owner = m_parent ? m_parent : (app ? app->m_pMainWnd : nullptr);

    KeepNoFileDialogSettings();
    // Qt's own dialog rather than the desktop's: it behaves the same on every
    // desktop and honours every setting below.
    PickerDialog dialog(owner, (m_flags & OFN_PATHMUSTEXIST) != 0);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontResolveSymlinks);
    dialog.setAcceptMode(m_openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(FileModeFor(m_openFileDialog, m_flags));
    // Overwrite confirmation is switched off unless OFN_OVERWRITEPROMPT is set.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(m_flags & OFN_OVERWRITEPROMPT));
    dialog.setSizeGripEnabled((m_flags & OFN_ENABLESIZING) != 0);
    QStringList nameFilters;
    // Each description/patterns pair of the bar-separated filter becomes one Qt name filter, in
    // order.
    for (const std::string& nameFilter : QtNameFilters(m_filter.GetString()))
        nameFilters << QString::fromStdString(nameFilter);
    dialog.setNameFilters(nameFilters);
    if (m_defaultExtension)
        dialog.setDefaultSuffix(ToQString(*m_defaultExtension));
    if (!m_initialFileName.IsEmpty())
        dialog.selectFile(ToQString(m_initialFileName));

    // The keyboard focus goes back where it was once the dialog has closed.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    // The owner is activated before the old focus widget is given focus again, so the focus lands
    // in the window that is now active. The QPointer turns null if that widget was destroyed
    // during the modal loop.
    const int result = dialog.exec();
    if (owner)
        owner->activateWindow();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);

    // Any result but Accepted, closing the window included, gives IDCANCEL and leaves m_fileName
    // as it was.
    if (result != QDialog::Accepted)
        return IDCANCEL;
    const FolderAndNames& chosen = dialog.chosenFiles();
    // This replaces the whole buffer. One name is stored as a full path, several as the folder
    // followed by the names.
    WriteSelection(m_fileName, chosen.folder, chosen.names);
    return IDOK;
}

CString CFileDialog::GetPathName() const {
    return CString(SelectionPathName(m_fileName));
}

POSITION CFileDialog::GetStartPosition() const {
    return SelectionStart(m_fileName);
}

CString CFileDialog::GetNextPathName(POSITION& position) const {
    return CString(NextSelectedPath(m_fileName, position));
}
