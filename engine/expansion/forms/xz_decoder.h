// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/format_decoder.h"

class ExpansionWorkers;

// Expands .xz data with liblzma: every stream, with the stream padding the
// format allows between and after them; any other byte after the last stream
// fails the expansion, as it fails the xz tool.
//
// With more than one worker, the streams are walked block by block on the
// run's thread, and the blocks whose headers record their sizes (as `xz -T`
// writes them) are decoded independently on that many threads with
// liblzma's block decoder, written in order, with at most one block per
// worker and one more held at once; each stream's index and footer are
// checked against the blocks found. A block too large to hold is decoded on
// this thread, streaming; a stream whose first block does not record its
// size (as one-thread `xz` writes them) goes, with everything after it, to
// liblzma's stream decoder on this thread, with the same result.
class XzDecoder : public FormatDecoder {
public:
    // Decodes on `workers` threads of those `kept` holds, leaving them there
    // for the next source.
    XzDecoder(unsigned workers, ExpansionWorkers& kept) : m_workers(workers), m_kept(kept) {}
    bool Expand(CompressedInput& in, ExpandedOutput& out) override;

private:
    unsigned m_workers;
    ExpansionWorkers& m_kept;
};
