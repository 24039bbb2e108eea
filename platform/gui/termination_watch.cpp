// SPDX-License-Identifier: MIT
#include "platform/gui/termination_watch.h"

#include "platform/core/termination.h"
#include "platform/gui/background_run.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

void WatchForTermination(QObject* parent) {
    CatchTerminationSignals();
    if (TerminationWakeFd() < 0)
        return;
    auto* notifier = new QSocketNotifier(TerminationWakeFd(), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        // The wake-up stays readable: once is enough.
        notifier->setEnabled(false);
        if (!BackgroundRun::InProgress())
            EndProcessForTermination();
        // The run stops on its own; a box it asked for must not hold up the
        // dialog's thread, which waits for the run to end.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                box->done(QMessageBox::Ok);
    });
}
