// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/bzip2/bz2_block_decoder.h"
#include "engine/expansion/decoded_chunk.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Decodes one-block bzip2 streams, one after another, on the thread that
// calls it: with a decoder of our own, its memory kept from block to block,
// and with libbzip2 whenever that decoder finds a block out of the ordinary.
// libbzip2 stays the referee: a block counts only when our decoder verified
// its CRC, and a block it refuses or cannot verify is decoded by libbzip2, or
// when part of it was handed on already, reported damaged, so that the
// expansion on one thread with libbzip2 decides. Every block thus gives
// libbzip2's bytes, success and failure.
//
// A unit is a one-block stream as bz2::WrapBlock makes it; it is complete
// when the stream ended exactly where its bytes end and its CRC matched.
class BlockExpander final : public UnitDecoder {
public:
    UnitEnd Decode(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                   ChunkSink& sink) override;

private:
    enum class Ours { verified, refused, unverified, stopped };
    Ours ExpandWithOurDecoder(const char* stream, std::size_t size, DecodedChunk& fill,
                              ChunkSink& sink);
    static UnitEnd ExpandWithLibbzip2(const char* stream, std::size_t size, DecodedChunk& fill,
                                      ChunkSink& sink);

    std::unique_ptr<bz2::BlockDecoder> m_decoder; // made at the first block
};
