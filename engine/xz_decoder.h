// SPDX-License-Identifier: MIT
#pragma once

#include "engine/format_decoder.h"

// Expands .xz data with liblzma: every stream, with the stream padding the
// format allows between and after them; any other byte after the last stream
// fails the expansion, as it fails the xz tool.
//
// With more than one worker, liblzma's threaded decoder expands the blocks
// whose headers record their sizes (as a threaded xz writes them) on that
// many threads, in order, holding no more than a quarter of the memory in
// blocks at once; other data it decodes on one thread, with the same result.
class XzDecoder : public FormatDecoder {
public:
    explicit XzDecoder(unsigned workers) : m_workers(workers) {}
    bool Expand(CompressedInput& in, ExpandedOutput& out) override;

private:
    unsigned m_workers;
};
