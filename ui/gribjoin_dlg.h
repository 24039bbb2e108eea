// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"
#include "engine/run/run_observer.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"
#include "platform/gui/cdialog.h"

#include <optional>
#include <vector>

#include <QIcon>
#include <QPoint>
#include <QSize>

// The program's one window: the sources and the destination, and the buttons
// that pick them, join them (Combine) and quit (Done).
class CGribJoinDlg : public CDialog {
public:
    explicit CGribJoinDlg(QWidget* parent = nullptr);

    // Exchanged with the destination box; what Combine writes.
    CString m_destinationPath;
    // Exchanged with the sources box; shown, never parsed.
    CString m_sourcesText;
    QIcon m_hIcon;
    // The full paths of the picked sources, in the order they are joined.
    CStringArray m_sourceList;

    // Makes `paths` the sources, in their order, from any number of folders,
    // as a pick does (files dropped on the window). When one of them is not a
    // file that can be read (a folder, a pipe, a device, gone), a message
    // names it and the sources stay as they were.
    void OpenSources(const std::vector<CString>& paths);
    // Makes those of `paths` that can be read the sources, in their order,
    // as the program's arguments are opened; the others are left out and
    // named in one message, shown once the window is on the screen.
    void OpenCommandLineFiles(const std::vector<CString>& paths);
    // Files to open as the sources when the window opens (the program's
    // arguments); none by default.
    std::vector<CString> m_sourcesToOpen;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void paintEvent(QPaintEvent* event) override;
    // Files dropped on the destination box: one becomes the destination.
    // Dropped anywhere else: they become the sources.
    void OnDropFiles(int controlId, const std::vector<CString>& paths) override;

    // The combine run itself, on the run's own thread, followed by
    // `observer`; what it found goes to m_report. A test may pace it through
    // the observer.
    virtual void RunCombine(RunObserver& observer);

    // What the last run found. Written by the run's thread while it runs,
    // read by the dialog's thread only before it starts and after it has
    // ended (the thread's start and join order the two).
    JoinReport m_report;

    // The "..." buttons: pick the sources (several files of one folder) and
    // the destination.
    void OnPickSources();
    void OnPickDestination();

private:
    // Replaces the source list and the sources text with `paths`.
    void SetSources(const std::vector<CString>& paths);
    // Whether Combine may write m_destinationPath: yes when nothing is there
    // yet or the user agreed to replace it, in the save dialog or now, in
    // answer to a question.
    bool MayReplaceDestination();

    // The destination the user agreed to replace in the save dialog, exactly
    // as picked; forgotten when the box is edited or a file is dropped on it.
    std::optional<CString> m_confirmedDestination;
};

// Where a minimised window draws its icon: centred in the client area, with
// integer division that truncates toward zero, so a client area narrower
// than the icon gives a negative offset.
QPoint CenteredIconPosition(QSize client, QSize icon);
