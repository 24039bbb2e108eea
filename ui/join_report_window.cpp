// SPDX-License-Identifier: MIT
#include "ui/join_report_window.h"

#include "platform/gui/cwinapp.h"
#include "ui/texts/report_texts.h"
#include "ui/texts/window_texts.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Runs ReportLines with its default of one line a source and joins the lines with '\n' into one
// plain text for the text box; each line is read as UTF-8 by fromStdString, so escaped names
// arrive as they were written.
QString ReportText(const JoinReport& report) {
    QStringList lines;
    for (const std::string& line : ReportLines(report))
        lines << QString::fromStdString(line);
    return lines.join('\n');
}

} // namespace

// CustomizeWindowHint makes only the hints listed shape the title bar: a title and a close button,
// with no minimise or maximise buttons.
JoinReportWindow::JoinReportWindow(QWidget* owner, const JoinReport& report)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      m_heading(new QLabel(QString::fromStdString(ReportHeadingText()), this)),
      m_text(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("joinReportWindow"));
    // Without an application object the title is left unset rather than failing.
    if (const CWinApp* app = AfxGetApp())
        setWindowTitle(QString::fromStdString(app->m_pszAppName.str()));
    // ApplicationModal blocks every other window of the program while the report is open, not only
    // the owner.
    setWindowModality(Qt::ApplicationModal);

    m_heading->setObjectName(QStringLiteral("reportHeading"));
    m_heading->setBuddy(m_text);
    // Read-only but selectable from the keyboard too; Tab leaves the text,
    // and Enter reaches the OK button.
    m_text->setObjectName(QStringLiteral("reportText"));
    m_text->setAccessibleName(QString::fromStdString(ReportTextName()));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setTabChangesFocus(true);
    // Each report line stays on one row, so a long path scrolls sideways instead of breaking the
    // line.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setPlainText(ReportText(report));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    // Only accepted needs a connection; QDialog rejects on Esc by itself, which also closes the
    // window.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_text);
    layout->addWidget(buttons);

    // Wide enough for a line of the report, tall enough for a few sources,
    // in the desktop's font.
    const QFontMetrics metrics(m_text->font());
    // Two lines beyond the sources, capped at 12: 3 sources give 5 lines, 20 sources give 12; the
    // height then adds one spare line, and the width is 80 average characters.
    const int lines = std::min(static_cast<int>(report.sources.size()) + 2, 12);
    m_text->setMinimumSize(metrics.averageCharWidth() * 80, metrics.lineSpacing() * (lines + 1));
    ok->setFocus();
}

// exec runs a local event loop and returns only when the window closes; the window lives on the
// stack and is destroyed on return.
void ShowJoinReport(QWidget* owner, const JoinReport& report) {
    JoinReportWindow window(owner, report);
    window.exec();
}
