// SPDX-License-Identifier: MIT
#include "ui/gribjoin_dlg.h"

#include "engine/run/combine.h"
#include "platform/core/message_box.h"
#include "platform/core/system_calls.h"
#include "ui/combine_progress.h"
#include "ui/join_report_window.h"
#include "ui/res/main_dialog_template.h"
#include "ui/texts/user_texts.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyle>

namespace {

// Whether the file `info` describes is one of `paths` (a link to it too).
bool IsOneOf(const struct stat& info, const CStringArray& paths) {
    for (const CString& path : paths) {
        struct stat other {};
        if (Sys().stat(path.GetString(), &other) == 0 && other.st_dev == info.st_dev &&
            other.st_ino == info.st_ino)
            return true;
    }
    return false;
}

} // namespace

CGribJoinDlg::CGribJoinDlg(QWidget* parent) : CDialog(MainDialogTemplate(), parent) {
    m_hIcon.addFile(QStringLiteral(":/gribjoin/gribjoin-32.png"), QSize(32, 32));
    m_hIcon.addFile(QStringLiteral(":/gribjoin/gribjoin-16.png"), QSize(16, 16));
    OnClicked(IDC_PICK_DESTINATION, [this] { OnPickDestination(); });
    OnClicked(IDC_PICK_SOURCES, [this] { OnPickSources(); });
}

void CGribJoinDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_DESTINATION, m_destinationPath);
    DDX_Text(pDX, IDC_SOURCES, m_sourcesText);
}

bool CGribJoinDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setWindowIcon(m_hIcon);
    DragAcceptFiles();
    // An edit by hand makes the box name another file than the one agreed
    // to in the save dialog, whatever it holds afterwards.
    if (auto* destination = qobject_cast<QLineEdit*>(GetDlgItem(IDC_DESTINATION)))
        connect(destination, &QLineEdit::textEdited, this,
                [this] { m_confirmedDestination.reset(); });
    if (!m_sourcesToOpen.empty())
        OpenCommandLineFiles(m_sourcesToOpen);
    return true;
}

void CGribJoinDlg::OnOK() {
    // The destination is the one the box shows now, also when it was typed
    // or edited by hand after the last pick.
    UpdateData(true);
    // A join needs both: without them nothing is touched, and the window
    // stays as it is.
    if (m_sourceList.IsEmpty()) {
        AfxMessageBox(ChooseSourcesFirstText());
        return;
    }
    if (m_destinationPath.IsEmpty()) {
        AfxMessageBox(ChooseDestinationFirstText());
        return;
    }
    if (!MayReplaceDestination()) {
        if (QWidget* destination = GetDlgItem(IDC_DESTINATION))
            destination->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The run works on a thread of its own, so this one keeps the window
    // alive and shows the progress of a long run. What the run raises is
    // raised here again; a Cancel raises CRunStopped, which reports nothing
    // and leaves the dialog open.
    // A run that found something to tell shows it before the program ends.
    m_report = JoinReport();
    {
        CombineProgress progress(this);
        progress.Run([this](RunObserver& observer) { RunCombine(observer); });
    } // the progress window, if any, is gone before the report or the end
    if (m_report.HasFindings())
        ShowJoinReport(this, m_report);
    CDialog::OnOK();
}

bool CGribJoinDlg::MayReplaceDestination() {
    if (m_confirmedDestination == m_destinationPath)
        return true;
    // Anything at that name, a link that leads nowhere too. A folder, or one
    // of the sources, is left to the run, which refuses it untouched.
    struct stat info {};
    if (Sys().lstat(m_destinationPath.GetString(), &info) != 0)
        return true;
    if (Sys().stat(m_destinationPath.GetString(), &info) == 0 &&
        (S_ISDIR(info.st_mode) || IsOneOf(info, m_sourceList)))
        return true;
    if (AfxMessageBox(ReplaceDestinationQuestion(m_destinationPath),
                      MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return false;
    m_confirmedDestination = m_destinationPath;
    return true;
}

void CGribJoinDlg::RunCombine(RunObserver& observer) {
    // The members are read here on the run's thread; no command can change
    // them while the run goes on.
    Combine(m_sourceList, m_destinationPath, &observer, &m_report);
}

void CGribJoinDlg::paintEvent(QPaintEvent* event) {
    if (!isMinimized()) {
        CDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const int extent = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    const QSize iconSize(extent, extent);
    m_hIcon.paint(&painter, QRect(CenteredIconPosition(size(), iconSize), iconSize));
}

QPoint CenteredIconPosition(QSize client, QSize icon) {
    return QPoint((client.width() - icon.width() + 1) / 2,
                  (client.height() - icon.height() + 1) / 2);
}
