// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run_observer.h"
#include "platform/core/cstring.h"

// Expands bzip2-compressed sources into plain files.
//
// Every stream of the source is expanded, one after another, as the bzip2
// tool does; bytes after the last complete stream that do not begin another
// stream are ignored. The expansion is written to a new file beside the
// target and renamed onto the target only when it is complete, so a failed
// expansion never touches a file already at the target path, and a link
// there is replaced rather than written through.
class CBz2Expander {
public:
    CBz2Expander() = default;
    virtual ~CBz2Expander() = default;

    // Writes the expansion of `source` to `target`. Returns 1 when the whole
    // source expanded and every byte reached the target; 0 when the source
    // cannot be opened, is not bzip2 data, is damaged or cut short, or the
    // target cannot be written completely. Reports nothing itself.
    int Expand(CString source, CString target);

    // Tells `observer` (may be null) of every compressed byte read and asks it
    // at every decoded piece whether to stop; a stop raises CRunStopped once
    // the temporary file is gone and the target is untouched.
    void SetObserver(RunObserver* observer) { m_observer = observer; }

    // Decodes on `count` threads, or on as many as the cores the process may
    // run on when `count` is 0 (the default). With one, the calling thread
    // decodes alone; with more, it reads and writes while the others decode
    // the blocks, and the result is the same. Blocks are decoded with a
    // decoder of our own that checks each block's CRC; anything it does not
    // take, or finds out of the ordinary, is decided by libbzip2 as
    // ExpandWithLibbzip2 does.
    void SetWorkerCount(unsigned count) { m_workers = count; }

private:
    RunObserver* m_observer = nullptr;
    unsigned m_workers = 0;
};

// The expansion with libbzip2 alone, every stream read through it from start
// to end on the calling thread, with the results and promises of
// CBz2Expander::Expand: the referee whose bytes, success and failure the
// expander must always give.
int ExpandWithLibbzip2(CString source, CString target);
