// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

// A piece of an expansion on its way to the file: a buffer of kSize bytes,
// allocated once and never zero-filled, of which the first `size` hold
// expanded bytes. Buffers go round between the decoders and the writer
// instead of being made anew for every block.
struct DecodedChunk {
    static constexpr std::size_t kSize = 128 << 10;

    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;

    // Gives the chunk a buffer if it has none; raises std::bad_alloc.
    void Ensure() {
        if (!bytes)
            bytes = std::make_unique_for_overwrite<char[]>(kSize);
    }
    bool Full() const { return size == kSize; }
    std::size_t Room() const { return kSize - size; }
};
