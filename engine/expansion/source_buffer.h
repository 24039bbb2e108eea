// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/format_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The one input buffer of the expansions that find units in the source: the
// source's bytes read and not yet used, from the point the expansion has
// reached. Every read goes through CompressedInput, which tells the observer
// of the bytes read (progress) and so asks it whether to stop (Cancel).
class SourceBuffer {
public:
    // Reads `readSize` bytes at a time from `in`.
    SourceBuffer(CompressedInput& in, std::size_t readSize) : m_in(in), m_readSize(readSize) {}

    // Reads until `count` bytes are held; false when the source ends or a
    // read fails first. The bytes already used are let go here, once a read,
    // rather than at every unit.
    bool Fill(std::size_t count);

    const std::uint8_t* Bytes() const { return m_bytes.data() + m_used; }
    std::size_t Held() const { return m_bytes.size() - m_used; }
    void Use(std::size_t count) { m_used += count; }

    // Appends the next `count` bytes to `into`: those held, then the rest read
    // straight into it, so that a large unit is not held twice on its way.
    // False when the source ends or a read fails first.
    bool Take(std::size_t count, std::vector<std::uint8_t>& into);

    bool ReadFailed() const { return m_readFailed; }

    // Hands the bytes held back to the source, to be read again first, by a
    // decoder that reads the rest of the source itself.
    void GiveBack();

private:
    // Reads up to `count` bytes onto the end of `bytes`, noting a failed read
    // and the end of the source; returns the count read, 0 at the end or
    // after a failure.
    std::size_t ReadOnto(std::vector<std::uint8_t>& bytes, std::size_t count);

    CompressedInput& m_in;
    const std::size_t m_readSize;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_used = 0;
    bool m_atEnd = false;
    bool m_readFailed = false;
};

// Gives `bytes` room for `size` bytes, in a power of two up to
// OrderedPool::kKeptBytes: a buffer then reaches its size after a few units
// and is reused from then on, rather than freed and allocated again for every
// unit a little larger than those before, which leaves the allocator's heap
// growing with the file. Room not written to takes no memory.
void Reserve(std::vector<std::uint8_t>& bytes, std::size_t size);
