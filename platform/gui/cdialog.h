// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"
#include "platform/gui/dialog_template.h"

#include <functional>
#include <map>
#include <vector>

#include <QDialog>

class CDialog;
class QDropEvent;

// One direction of a data exchange between a dialog's members and its
// controls: save (controls to members) or load (members to controls).
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    const bool m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;
};

// Exchanges the whole text of edit control `id` with `value`.
void DDX_Text(CDataExchange* pDX, int id, CString& value);

// A dialog built from a DialogTemplate. Every button click is a command,
// routed by control id: IDOK to OnOK, IDCANCEL to OnCancel, others to the
// handlers registered with OnClicked. Esc and closing the window send
// IDCANCEL; Enter presses the focused push button, or the default one.
//
// OnCommand is the one place that catches what a command handler raises: it
// reports the failure (ReportException), counts the command as handled and
// leaves the dialog open. No exception ever reaches Qt's event loop.
class CDialog : public QDialog {
public:
    explicit CDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    // Creates the window, centres it, frame included, in the screen's work
    // area, shows it and runs it modally. Returns the value given to EndDialog, or -1 when the
    // dialog could not be initialised. A dialog without an owner is the
    // program's main window: a normal top-level window, blocking no other.
    int DoModal();
    // Builds the controls and runs OnInitDialog, without showing the window.
    // Returns false when initialisation failed (already reported).
    bool Create();
    // Ends the modal loop with `result` and hides the window.
    void EndDialog(int result);

    // Runs DoDataExchange: true copies the controls into the members, false
    // the members into the controls.
    bool UpdateData(bool saveAndValidate = true);

    // The control with identifier `id`, or null.
    QWidget* GetDlgItem(int id) const;

    // Runs the command of control `id`, reporting whatever it raises. A
    // command that arrives while another is still running (a close request
    // during a long run) is ignored, as a busy window would never have seen it.
    void OnCommand(int id);

    // The help context of this dialog: a fixed base plus its template id.
    unsigned GetHelpContext() const;

    // Lets the user drop files on the window: each drop of local files
    // reaches OnDropFiles. Call after Create.
    void DragAcceptFiles();

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
    // Files dropped on the window, in the order they came, and the control
    // they were dropped on (-1 for none). Runs like a command once the drop
    // has ended, so a message it shows does not hold the drag open: what it
    // raises is reported, and no drop is taken while a command runs.
    virtual void OnDropFiles(int /*controlId*/, const std::vector<CString>& /*paths*/) {}

    // Registers `handler` for clicks of the button with identifier `id`.
    void OnClicked(int id, std::function<void()> handler);

    // Runs `action` as a command once the events queued now have been
    // handled: after the drop under way has ended, after the window being
    // shown is on the screen. What it raises is reported; a command still
    // running by then leaves it out, as it would a click.
    void RunLater(std::function<void()> action);

    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void LayOutControls();
    int ControlIdAt(QWidget* widget) const;
    // Takes a drag of local files as a copy, and on the drop hands the files
    // to OnDropFiles; false when the drag is not for this dialog.
    bool TakeDrag(QDropEvent* event, QWidget* target);
    void CentreOnScreen();
    void RouteCommand(int id);
    bool RunReportingFailure(const std::function<void()>& action);

    const DialogTemplate& m_template;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_laidOut; // every control, in template order
    std::map<int, std::function<void()>> m_clickHandlers;
    bool m_built = false;
    bool m_commandRunning = false;
    bool m_centring = false; // until the window's frame is known
};
