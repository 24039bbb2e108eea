// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/file_selection.h"

#include <QFileDialog>
#include <QStringList>

// Qt's own file dialog as the pickers need it. The files come back in the
// order the user gave them, as typed or as clicked, whenever the folder
// listing arrives; the files of one choice lie in one folder; with
// `pathMustExist` the folder of a typed name must exist. A choice that breaks
// a rule is refused with a message box, and the dialog stays open. Its
// columns are as wide as what they show.
class PickerDialog : public QFileDialog {
public:
    PickerDialog(QWidget* parent, bool pathMustExist);

    // The files of the accepted choice: their folder and, in the user's
    // order, their names.
    const FolderAndNames& chosenFiles() const { return m_chosen; }

    void accept() override;

private:
    QStringList FilesInTheUsersOrder();
    bool FoldersExist(const QStringList& files);
    void ClearViewSelection();
    void FitColumns();

    bool m_pathMustExist;
    bool m_typed = false; // the name box's next change comes from the user
    FolderAndNames m_chosen;
};

// Qt's file dialog keeps its history, last folder and view in the user's
// settings; this program keeps none. Call before the first dialog is made.
void KeepNoFileDialogSettings();
