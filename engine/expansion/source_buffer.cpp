// SPDX-License-Identifier: MIT
#include "engine/expansion/source_buffer.h"

#include "engine/expansion/ordered_pool.h"

#include <algorithm>
#include <bit>
#include <utility>

// Returns at once when enough is held; otherwise it drops the used bytes and reads whole
// `m_readSize` pieces, so it may hold more than `count`, and after the end or a failed read it
// reads nothing more.
bool SourceBuffer::Fill(std::size_t count) {
    if (Held() >= count)
        return true;
    // Pointers taken from Bytes() before a Fill that gets here no longer hold.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used = 0;
    while (m_bytes.size() < count && !m_atEnd && !m_readFailed)
        ReadOnto(m_bytes, m_readSize);
    return m_bytes.size() >= count;
}

bool SourceBuffer::Take(std::size_t count, std::vector<std::uint8_t>& into) {
    const std::size_t held = std::min(count, Held());
    into.insert(into.end(), Bytes(), Bytes() + held);
    Use(held);
    // A zero read returns false with the bytes already appended left in `into`.
    for (std::size_t left = count - held; left > 0;) {
        const std::size_t read = ReadOnto(into, left);
        if (read == 0)
            return false;
        left -= read;
    }
    return true;
}

std::size_t SourceBuffer::ReadOnto(std::vector<std::uint8_t>& bytes, std::size_t count) {
    const std::size_t before = bytes.size();
    // Grown first so the read lands in place, then trimmed to the count read; a failed read counts
    // as zero.
    bytes.resize(before + count);
    const long n = m_in.Read(bytes.data() + before, count);
    const std::size_t read = static_cast<std::size_t>(std::max(n, 0L));
    bytes.resize(before + read);
    m_readFailed = n < 0;
    m_atEnd = n == 0;
    return read;
}

void SourceBuffer::GiveBack() {
    // Only the unused bytes go back, and `m_bytes` is left empty.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used = 0;
    m_in.GiveBack(std::exchange(m_bytes, {}));
}

void Reserve(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.capacity() < size)
        bytes.reserve(size <= OrderedPool::kKeptBytes ? std::bit_ceil(size) : size);
}
