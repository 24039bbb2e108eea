// SPDX-License-Identifier: MIT
// The two "..." buttons of the main dialog: the source picker and the
// destination picker. Each click stands alone: nothing carries over from one
// pick to the next.

#include "platform/core/message_box.h"
#include "platform/core/system_calls.h"
#include "platform/gui/cfiledialog.h"
#include "ui/gribjoin_dlg.h"
#include "ui/texts/window_texts.h"

void CGribJoinDlg::OnPickDestination() {
    // Whatever was typed into either box is kept, picked or not.
    UpdateData(true);
    // A present but empty default extension: a name typed without one stays so.
    CFileDialog picker(false, "", DestinationNameOffered(),
                       OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                       DestinationFilterText(), nullptr);
    if (picker.DoModal() != IDOK)
        return;
    m_destinationPath = picker.GetPathName();
    // The save dialog asked before it took a file that is there: Combine
    // need not ask again about this very path.
    struct stat info {};
    if (Sys().stat(m_destinationPath.GetString(), &info) == 0)
        m_confirmedDestination = m_destinationPath;
    else
        m_confirmedDestination.reset();
    UpdateData(false);
}

void CGribJoinDlg::OnPickSources() {
    UpdateData(true);
    CFileDialog picker(true, nullptr, nullptr,
                       OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST |
                           OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING,
                       SourceFilterText(), nullptr);
    if (picker.DoModal() != IDOK)
        return;

    // Every file chosen, in the dialog's order, however many there are.
    std::vector<CString> paths;
    POSITION position = picker.GetStartPosition();
    while (position != nullptr)
        paths.push_back(picker.GetNextPathName(position));
    SetSources(paths);
}

void CGribJoinDlg::SetSources(const std::vector<CString>& paths) {
    // The list and its text are rebuilt together, in the same order.
    m_sourceList.SetSize(0);
    m_sourcesText = "";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        m_sourceList.Add(paths[i]);
        m_sourcesText += CString("\"") + paths[i] + "\"";
        if (i + 1 < paths.size())
            m_sourcesText += '+';
    }
    UpdateData(false);
}
