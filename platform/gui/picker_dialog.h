// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/file_selection.h"

#include <QFileDialog>
#include <QStringList>
#include <QTimer>

class QLineEdit;

// Qt's own file dialog as the pickers need it. The files come back in the
// order the user gave them, as typed or as clicked, whenever the folder
// listing arrives, and with their names as they are, double quotes included;
// the name box holds names of any number and length. The files of one
// choice lie in one folder (two folders written differently count as one
// when the system resolves them to the same one); with `pathMustExist` the
// folder of a typed name must exist. A choice that breaks a rule is refused
// with a message box, and the dialog stays open. Its columns are as wide as
// what they show; on a narrow screen the name column gives way.
class PickerDialog : public QFileDialog {
public:
    PickerDialog(QWidget* parent, bool pathMustExist);

    // The files of the accepted choice: their folder and, in the user's
    // order, their names.
    const FolderAndNames& chosenFiles() const { return m_chosen; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* NameBox() const;
    QStringList FilesInTheUsersOrder();
    QString FullPath(const QString& typed) const;
    bool EnteredAFolder(const QStringList& files);
    bool FoldersExist(const QStringList& files);
    bool FilesExist(const QStringList& files);
    bool NameFits(const QString& file);
    bool MayReplace(const QString& file);
    void ClearViewSelection();
    void EnableAcceptButton();
    void FitColumns();

    QTimer m_fitColumnsSoon; // FitColumns once updates of the listing pause
    bool m_pathMustExist;
    bool m_typed = false; // the name box's next change comes from the user
    FolderAndNames m_chosen;
};

// Qt's file dialog keeps its history, last folder and view in the user's
// settings; this program keeps none. Call before the first dialog is made.
void KeepNoFileDialogSettings();
