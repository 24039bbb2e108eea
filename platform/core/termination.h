// SPDX-License-Identifier: MIT
#pragma once

// A request from outside to end the program (SIGTERM from a session manager or `kill`, SIGHUP when
// the terminal goes away, SIGINT from Ctrl+C) is turned into a flag that a run polls like its
// Cancel button, so the run removes what it had begun before the process goes.

// Catches SIGTERM, SIGHUP and SIGINT so that a run can end as a Cancel does: each sets a flag and
// makes TerminationWakeFd() readable (self-pipe, O_CLOEXEC|O_NONBLOCK); later signals change
// nothing more. Also ignores SIGXFSZ, so that a write beyond the file-size limit fails with EFBIG
// instead of killing the process. Safe to call more than once.
void CatchTerminationSignals();
bool TerminationRequested(); // async-signal-safe flag read
int TerminationSignal();     // the first signal caught, 0 when none
int TerminationWakeFd();     // read end of the self-pipe; -1 before CatchTerminationSignals
// Ends the process the way the caught signal would have: default disposition restored, signal
// raised again (so a parent sees "killed by SIGTERM"); exits with 128+signal if that returns.
[[noreturn]] void EndProcessForTermination();
