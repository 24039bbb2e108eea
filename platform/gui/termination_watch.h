// SPDX-License-Identifier: MIT
#pragma once

class QObject;

// Ends the program when the system asks it to (SIGTERM, SIGHUP, SIGINT),
// as the signal would have ended it, but never in the middle of a run: a
// run under way is stopped as a Cancel stops it, and the program ends once
// the run has removed what it had begun (BackgroundRun). Outside a run it
// ends at once. Call once on the dialog's thread, after the application
// object exists; the watch lives as long as `parent`.
void WatchForTermination(QObject* parent);
