// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"

// What every expander is told before it expands: whom to tell of its progress,
// and on how many threads to decode.
class ExpanderSettings {
public:
    // Tells `observer` (may be null) of every compressed byte read and asks it
    // at every decoded piece whether to stop; a stop raises CRunStopped once
    // the temporary file is gone and the target is untouched.
    void SetObserver(RunObserver* observer) { m_observer = observer; }

    // Decodes on up to `count` threads where the form allows it, or on as
    // many as the cores the process may run on when `count` is 0 (the
    // default).
    void SetWorkerCount(unsigned count) { m_workers = count; }

protected:
    ~ExpanderSettings() = default;

    RunObserver* Observer() const { return m_observer; }
    // The threads to decode on: the count set, or the cores this process may
    // run on when none was, and never more than 64.
    unsigned Workers() const;

private:
    RunObserver* m_observer = nullptr;
    unsigned m_workers = 0;
};
