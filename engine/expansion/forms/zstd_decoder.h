// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/format_decoder.h"

class ExpansionWorkers;

// Expands zstd data with libzstd: every frame, skippable frames passed over;
// any other byte after the last frame fails the expansion, as it fails the
// zstd tool.
//
// With more than one worker, frames are found from their headers and block
// headers (as libzstd measures them) and decoded independently on that many
// threads, written in order, with at most one frame per worker and one more
// held at once. A frame too large to hold, as a single-frame file usually is,
// and everything after it are decoded on this thread, with the same result.
class ZstdDecoder : public FormatDecoder {
public:
    // Decodes on `workers` threads of those `kept` holds, leaving them there
    // for the next source.
    ZstdDecoder(unsigned workers, ExpansionWorkers& kept) : m_workers(workers), m_kept(kept) {}
    bool Expand(CompressedInput& in, ExpandedOutput& out) override;

private:
    unsigned m_workers;
    ExpansionWorkers& m_kept;
};
