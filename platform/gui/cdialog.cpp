// SPDX-License-Identifier: MIT
#include "platform/gui/cdialog.h"

#include "platform/core/exception_report.h"
#include "platform/core/message_box.h"
#include "platform/gui/cwinapp.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/window_placement.h"

#include <algorithm>
#include <limits>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace {

constexpr unsigned kHelpContextBase = 0x20000;

// A read-only box is drawn with the window's colour behind its text, as the
// desktop draws one, so it does not look like a box to type into.
void ShowAsReadOnly(QLineEdit* edit) {
    QPalette palette = edit->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit->setPalette(palette);
}

QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(true);
        button->setDefault((control.style & BS_DEFPUSHBUTTON) != 0);
        return button;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, parent);
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setReadOnly((control.style & ES_READONLY) != 0);
        edit->setFrame((control.style & WS_BORDER) != 0);
        if (edit->isReadOnly())
            ShowAsReadOnly(edit);
        return edit;
    }
    case ControlKind::Static: {
        // Plain text: angle brackets in a label are text, not markup.
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    }
    return nullptr;
}

// The local files that a drag carries, in their order; none when it carries
// anything else as well (a web address, text alone).
std::vector<CString> DraggedFiles(const QMimeData* data) {
    std::vector<CString> paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {};
        paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// A dropped file is copied, never moved: the program that the files come
// from must not delete them after the drop.
bool AcceptAsCopy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(id));
    if (edit == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = CString(edit->text().toStdString());
    else {
        edit->setText(QString::fromStdString(value.str()));
        // Show the start of a long text, as a freshly filled box should.
        edit->setCursorPosition(0);
    }
}

// A dialog with an owner stays over it; one without is the program's main
// window, and so a normal top-level window that task bars list, rather than a
// dialog standing over the hidden window the window system keeps for the
// program.
CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent, (parent ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_template(dialogTemplate) {}

CDialog::~CDialog() {
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
}

void CDialog::BuildControls() {
    // A template without a font of its own takes the desktop's, as the
    // application has it, and follows it when it changes.
    if (m_template.fontFamily != nullptr) {
        QFont font(QString::fromUtf8(m_template.fontFamily), m_template.fontPointSize);
        font.setStyleHint(QFont::SansSerif);
        setFont(font);
    }
    setWindowTitle(QString::fromUtf8(m_template.caption));

    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& control : m_template.controls) {
        QWidget* widget = MakeControl(control, this);
        widget->setObjectName(QString::fromUtf8(control.objectName));
        if (control.accessibleName)
            widget->setAccessibleName(QString::fromUtf8(control.accessibleName));
        const bool tabStop = (control.style & WS_TABSTOP) != 0;
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
        if (tabStop) {
            if (previousTabStop)
                setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        }
        m_laidOut.push_back(widget);
        if (control.id != -1)
            m_controls[control.id] = widget;
    }
    m_built = true;
    LayOutControls();
}

// Dialog units make the layout grow and shrink with the dialog's font. A
// font's letters are not all as wide as its average one, so a label that
// its font draws wider than the template allows grows to the right, within
// the dialog, to show its text whole.
void CDialog::LayOutControls() {
    const DialogBaseUnits base = BaseUnitsOf(font());
    const QSize client =
        DialogUnitsToPixels(QRect(0, 0, m_template.cx, m_template.cy), base).size();
    setFixedSize(client);
    for (std::size_t i = 0; i < m_laidOut.size(); ++i) {
        const ControlTemplate& control = m_template.controls[i];
        QRect area = DialogUnitsToPixels(QRect(control.x, control.y, control.cx, control.cy), base);
        if (const auto* label = qobject_cast<QLabel*>(m_laidOut[i])) {
            const int needed = label->fontMetrics().horizontalAdvance(label->text().trimmed());
            area.setWidth(std::min(std::max(area.width(), needed), client.width() - area.x()));
        }
        m_laidOut[i]->setGeometry(area);
    }
}

void CDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_built)
        LayOutControls();
    // The window has a fixed size: it is never maximised nor made full
    // screen. Its flags offer neither; a title bar that offers them anyway
    // (the one Qt draws itself on a Wayland desktop that draws none) or a
    // window manager's own gesture leaves the window as it was.
    constexpr Qt::WindowStates kFillTheScreen = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & kFillTheScreen))
        setWindowState(windowState() & ~kFillTheScreen);
}

void CDialog::DragAcceptFiles() {
    setAcceptDrops(true);
    // An edit box takes drops of text itself; dropped files are the
    // dialog's, wherever they land.
    for (const auto& [id, control] : m_controls) {
        if (qobject_cast<QLineEdit*>(control))
            control->installEventFilter(this);
    }
}

int CDialog::ControlIdAt(QWidget* widget) const {
    for (; widget != nullptr && widget != this; widget = widget->parentWidget()) {
        for (const auto& [id, control] : m_controls) {
            if (control == widget)
                return id;
        }
    }
    return -1;
}

bool CDialog::TakeDrag(QDropEvent* event, QWidget* target) {
    if (m_commandRunning || !acceptDrops())
        return false;
    const std::vector<CString> paths = DraggedFiles(event->mimeData());
    if (paths.empty() || !AcceptAsCopy(event))
        return false;
    // The source of the drag waits until the drop handler returns; the files
    // are handled after that, so a message about them leaves it free.
    if (event->type() == QEvent::Drop) {
        const int id = ControlIdAt(target);
        RunLater([this, id, paths] { OnDropFiles(id, paths); });
    }
    return true;
}

void CDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!TakeDrag(event, childAt(event->position().toPoint())))
        event->ignore();
}

void CDialog::dragMoveEvent(QDragMoveEvent* event) {
    if (!TakeDrag(event, childAt(event->position().toPoint())))
        event->ignore();
}

void CDialog::dropEvent(QDropEvent* event) {
    if (!TakeDrag(event, childAt(event->position().toPoint())))
        event->ignore();
}

bool CDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Files are taken here; text goes on to the edit box.
        if (DraggedFiles(static_cast<QDropEvent*>(event)->mimeData()).empty())
            break;
        if (!TakeDrag(static_cast<QDropEvent*>(event), qobject_cast<QWidget*>(watched)))
            event->ignore();
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool CDialog::Create() {
    if (!m_built)
        BuildControls();
    bool initialised = false;
    if (!RunReportingFailure([&] { initialised = OnInitDialog(); }))
        return false;
    if (initialised) {
        // Focus goes to the first control in the tab order.
        for (const ControlTemplate& control : m_template.controls) {
            if (control.style & WS_TABSTOP) {
                m_controls.at(control.id)->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    return true;
}

int CDialog::DoModal() {
    if (!Create())
        return -1;
    m_centring = true;
    CentreOnScreen();
    if (parentWidget() != nullptr)
        return exec();
    // The main window has nothing to be modal to. Marked modal, as exec()
    // would mark it, window managers take it for a dialog of the program's
    // hidden window and task bars leave it out; so it runs its loop unmarked.
    show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void CDialog::CentreOnScreen() {
    if (const QScreen* screen = this->screen())
        move(CentredFramePosition(screen->availableGeometry(), frameGeometry().size()));
}

// A window manager adds its frame only once the window is shown, so the first
// centring knew the client area alone; once the frame is there, the whole
// window is centred again, once.
void CDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (m_centring && frameGeometry().size() != size()) {
        m_centring = false;
        CentreOnScreen();
    }
}

void CDialog::EndDialog(int result) {
    done(result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return true;
}

QWidget* CDialog::GetDlgItem(int id) const {
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

unsigned CDialog::GetHelpContext() const {
    return kHelpContextBase + static_cast<unsigned>(m_template.id);
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnClicked(int id, std::function<void()> handler) {
    m_clickHandlers[id] = std::move(handler);
}

void CDialog::RunLater(std::function<void()> action) {
    QMetaObject::invokeMethod(
        this,
        [this, action = std::move(action)] {
            if (m_commandRunning)
                return;
            m_commandRunning = true;
            RunReportingFailure(action);
            m_commandRunning = false;
        },
        Qt::QueuedConnection);
}

void CDialog::OnCommand(int id) {
    if (m_commandRunning)
        return;
    m_commandRunning = true;
    RunReportingFailure([&] { RouteCommand(id); });
    m_commandRunning = false;
}

void CDialog::RouteCommand(int id) {
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    } else if (const auto handler = m_clickHandlers.find(id); handler != m_clickHandlers.end()) {
        handler->second();
    }
}

bool CDialog::RunReportingFailure(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

void CDialog::accept() {
    OnCommand(IDOK);
}

// Esc and the window's close button arrive here.
void CDialog::reject() {
    OnCommand(IDCANCEL);
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (CWinApp* app = AfxGetApp())
            RunReportingFailure([&] { app->WinHelp(GetHelpContext()); });
        return;
    }
    QDialog::keyPressEvent(event);
}
