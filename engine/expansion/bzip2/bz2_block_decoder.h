// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bz2 {

// Decodes the one block of a one-block bzip2 stream, as WrapBlock makes it:
// the header, the block, the end signature, the stream's CRC and the padding.
// It takes only the ordinary case: anything unusual makes it refuse, and the
// caller hands the block to libbzip2, which then decides. Its output counts
// only once Verified() says the block's CRC matched.
//
// One decoder per thread; its memory (about 4 bytes per block byte at the
// largest level, plus tables) is allocated once and reused for every block.
class BlockDecoder {
public:
    // Raises std::bad_alloc when the memory cannot be had.
    BlockDecoder();
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // Reads the block's coded data and undoes the Huffman coding, the
    // move-to-front and the Burrows-Wheeler transform. False when anything is
    // out of the ordinary: then Emit must not be called and the caller hands
    // the block to libbzip2.
    bool Begin(const std::uint8_t* stream, std::size_t size);

    // Writes up to `capacity` (>0) more bytes of the block's expansion (the
    // run-length coding undone) to `out`; returns how many; 0 once all are out.
    std::size_t Emit(char* out, std::size_t capacity);

    // Once Emit returned 0: true only when the expansion's CRC equals the
    // block's stored CRC (and the stream's CRC and end signature are as
    // WrapBlock writes them). False means: discard and hand to libbzip2.
    bool Verified() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace bz2
