// SPDX-License-Identifier: MIT
#pragma once

#include "engine/bz2_block_decoder.h"
#include "engine/decoded_chunk.h"

#include <cstddef>
#include <memory>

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
// calls it: with a decoder of our own, its memory kept from block to block,
// and with libbzip2 whenever that decoder finds a block out of the ordinary.
// libbzip2 stays the referee: a block counts only when our decoder verified
// its CRC, and a block it refuses or cannot verify is decoded by libbzip2, or
// when part of it was handed on already, reported damaged, so that the
// expansion on one thread with libbzip2 decides. Every block thus gives
// libbzip2's bytes, success and failure.
class BlockExpander {
public:
    // Decodes `stream` (a one-block stream as bz2::WrapBlock makes it),
    // adding its expansion to `fill` and handing every chunk that fills up to
    // `sink`. On anything but complete, `fill` may hold part of the block's
    // expansion. Exceptions raised by the sink pass through.
    BlockEnd Expand(const char* stream, std::size_t size, DecodedChunk& fill, ChunkSink& sink);

private:
    enum class Ours { verified, refused, unverified, stopped };
    Ours ExpandWithOurDecoder(const char* stream, std::size_t size, DecodedChunk& fill,
                              ChunkSink& sink);
    static BlockEnd ExpandWithLibbzip2(const char* stream, std::size_t size, DecodedChunk& fill,
                                       ChunkSink& sink);

    std::unique_ptr<bz2::BlockDecoder> m_decoder; // made at the first block
};
