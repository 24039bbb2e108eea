// SPDX-License-Identifier: MIT
#pragma once

#include "engine/decoded_chunk.h"

#include <cstddef>

// Where a decoder's full chunks go: to the writer on another thread, or
// straight to the file.
class ChunkSink {
public:
    // Takes the full `chunk` and leaves an empty one in its place, with or
    // without a buffer. False when the expansion is to stop.
    virtual bool Deliver(DecodedChunk& chunk) = 0;

protected:
    ~ChunkSink() = default;
};

// How the decode of one block ended.
enum class BlockEnd {
    complete, // the stream ended exactly where its bytes end, its CRC matched
    damaged,  // refused, or the stream ended early or late
    noMemory, // the decoder or a buffer could not get memory
    stopped,  // the sink asked to stop
};

// Decodes one-block bzip2 streams, one after another, on the thread that
// calls it.
class BlockExpander {
public:
    // Decodes `stream` (a one-block stream as bz2::WrapBlock makes it),
    // adding its expansion to `fill` and handing every chunk that fills up to
    // `sink`. On anything but complete, `fill` may hold part of the block's
    // expansion.
    BlockEnd Expand(const char* stream, std::size_t size, DecodedChunk& fill, ChunkSink& sink);
};
