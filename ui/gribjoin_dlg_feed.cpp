// SPDX-License-Identifier: MIT
// Files that reach the main dialog from outside its pickers: the program's
// arguments, and files dropped on the window.

#include "engine/run/source.h"
#include "platform/core/message_box.h"
#include "ui/gribjoin_dlg.h"
#include "ui/res/main_dialog_template.h"
#include "ui/texts/user_texts.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace {

// Why a file at `path` cannot take part in a join, as a message that names
// it; nothing when it can. A folder, a pipe, a device or a socket has no
// content to join. With `mustExist`, a path that names nothing is refused too.
std::optional<CString> Refusal(const CString& path, bool mustExist) {
    switch (DecideSource(path).kind) {
    case Source::Kind::missing:
        if (!mustExist)
            return std::nullopt;
        return SourceNotOpenedText(path);
    case Source::Kind::folder:
        return FolderNotFileText(path);
    case Source::Kind::other:
        return NotRegularFileText(path);
    case Source::Kind::regularFile:
        break;
    }
    return std::nullopt;
}

// How many refused files one message names; the rest are counted.
constexpr std::size_t kRefusalsNamed = 10;

// One message for all the refused files: each refusal on a line of its own,
// as many as a box can show.
CString RefusalsMessage(const std::vector<CString>& refusals) {
    CString message;
    for (std::size_t i = 0; i < refusals.size() && i < kRefusalsNamed; ++i) {
        if (i > 0)
            message += '\n';
        message += refusals[i];
    }
    if (refusals.size() > kRefusalsNamed) {
        message += '\n';
        message += MoreRefusedText(refusals.size() - kRefusalsNamed);
    }
    return message;
}

} // namespace

void CGribJoinDlg::OpenCommandLineFiles(const std::vector<CString>& paths) {
    UpdateData(true);
    std::vector<CString> usable;
    std::vector<CString> refusals;
    for (const CString& path : paths) {
        if (std::optional<CString> refusal = Refusal(path, true))
            refusals.push_back(std::move(*refusal));
        else
            usable.push_back(path);
    }
    if (!usable.empty())
        SetSources(usable);
    // Shown over the window, once it is on the screen, rather than alone
    // before it.
    if (!refusals.empty())
        RunLater([message = RefusalsMessage(refusals)] { AfxMessageBox(message); });
}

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
        AfxMessageBox(DropOneDestinationText());
        return;
    }
    if (const std::optional<CString> refusal = Refusal(paths.front(), false)) {
        AfxMessageBox(*refusal);
        return;
    }
    m_destinationPath = paths.front();
    // A dropped file is not the one agreed to in the save dialog, even when
    // it has the same name.
    m_confirmedDestination.reset();
    UpdateData(false);
}
