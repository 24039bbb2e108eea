// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// The window that tells, after a run, what the run found in its sources: the
// totals at the top, then one line a source that has anything to tell. Its
// text can be selected and copied; OK, Enter and Esc close it.
class JoinReportWindow : public QDialog {
public:
    JoinReportWindow(QWidget* owner, const JoinReport& report);

private:
    QLabel* m_heading;
    QPlainTextEdit* m_text;
};

// Shows `report` modally over `owner` and returns once the user closed it.
void ShowJoinReport(QWidget* owner, const JoinReport& report);
