// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/expander_settings.h"
#include "platform/core/cstring.h"

class ExpansionWorkers;

// Expands bzip2-compressed sources into plain files.
//
// Every stream of the source is expanded, one after another, as the bzip2
// tool does; bytes after the last complete stream that do not begin another
// stream are ignored. The expansion is written to a new file beside the
// target and renamed onto the target only when it is complete, so a failed
// expansion never touches a file already at the target path, and a link
// there is replaced rather than written through.
//
// With one worker the calling thread decodes alone; with more, it reads and
// writes while the others decode the blocks, and the result is the same.
// Blocks are decoded with a decoder of our own that checks each block's CRC;
// anything it does not take, or finds out of the ordinary, is decided by
// libbzip2 as ExpandWithLibbzip2 does.
class CBz2Expander : public ExpanderSettings {
public:
    CBz2Expander() = default;
    virtual ~CBz2Expander() = default;

    // Writes the expansion of `source` to `target`. Returns 1 when the whole
    // source expanded and every byte reached the target; 0 when the source
    // cannot be opened, is not bzip2 data, is damaged or cut short, or the
    // target cannot be written completely. Reports nothing itself.
    int Expand(CString source, CString target);

    // Decodes on the workers `kept` holds (started there when it has none),
    // and leaves them there for the next source, instead of starting
    // workers for this expansion alone. `kept` must outlive the expander.
    void UseWorkers(ExpansionWorkers* kept) { m_kept = kept; }

private:
    ExpansionWorkers* m_kept = nullptr;
};

// The expansion with libbzip2 alone, every stream read through it from start
// to end on the calling thread, with the results and promises of
// CBz2Expander::Expand: the referee whose bytes, success and failure the
// expander must always give.
int ExpandWithLibbzip2(CString source, CString target);
