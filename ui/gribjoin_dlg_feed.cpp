// SPDX-License-Identifier: MIT
// Files that reach the main dialog from outside its pickers: the program's
// arguments, and files dropped on the window.

#include "platform/core/message_box.h"
#include "platform/core/system_calls.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"

#include <optional>

namespace {

// Why a file at `path` cannot take part in a join, as a message that names
// it; nothing when it can. A folder, a pipe, a device or a socket has no
// content to join. With `mustExist`, a path that names nothing is refused too.
std::optional<CString> Refusal(const CString& path, bool mustExist) {
    struct stat info {};
    CString message;
    if (Sys().stat(path.GetString(), &info) != 0) {
        if (!mustExist)
            return std::nullopt;
        message.Format("Cound not open input GRIB file %s.", path.GetString());
    } else if (S_ISDIR(info.st_mode)) {
        message.Format("%s is a folder, not a file.", path.GetString());
    } else if (!S_ISREG(info.st_mode)) {
        message.Format("%s is not a regular file.", path.GetString());
    } else {
        return std::nullopt;
    }
    return message;
}

} // namespace

void CGribJoinDlg::OpenSources(const std::vector<CString>& paths) {
    UpdateData(true);
    for (const CString& path : paths) {
        if (const std::optional<CString> refusal = Refusal(path, true)) {
            AfxMessageBox(*refusal);
            return;
        }
    }
    SetSources(paths);
}

void CGribJoinDlg::OnDropFiles(int controlId, const std::vector<CString>& paths) {
    if (controlId != IDC_DESTINATION) {
        OpenSources(paths);
        return;
    }
    UpdateData(true);
    if (paths.size() != 1) {
        AfxMessageBox("Drop one file only on the destination box.");
        return;
    }
    if (const std::optional<CString> refusal = Refusal(paths.front(), false)) {
        AfxMessageBox(*refusal);
        return;
    }
    m_destinationPath = paths.front();
    UpdateData(false);
}
