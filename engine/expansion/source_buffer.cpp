// SPDX-License-Identifier: MIT
#include "engine/expansion/source_buffer.h"

#include "engine/expansion/ordered_pool.h"

#include <algorithm>
#include <bit>
#include <utility>

bool SourceBuffer::Fill(std::size_t count) {
    if (Held() >= count)
        return true;
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used = 0;
    while (m_bytes.size() < count && !m_atEnd && !m_readFailed) {
        const std::size_t before = m_bytes.size();
        m_bytes.resize(before + m_readSize);
        const long n = m_in.Read(m_bytes.data() + before, m_readSize);
        m_bytes.resize(before + static_cast<std::size_t>(std::max(n, 0L)));
        m_readFailed = n < 0;
        m_atEnd = n == 0;
    }
    return m_bytes.size() >= count;
}

bool SourceBuffer::Take(std::size_t count, std::vector<std::uint8_t>& into) {
    const std::size_t held = std::min(count, Held());
    into.insert(into.end(), Bytes(), Bytes() + held);
    Use(held);
    for (std::size_t left = count - held; left > 0;) {
        const std::size_t before = into.size();
        into.resize(before + left);
        const long n = m_in.Read(into.data() + before, left);
        into.resize(before + static_cast<std::size_t>(std::max(n, 0L)));
        m_readFailed = n < 0;
        m_atEnd = n == 0;
        if (n <= 0)
            return false;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void SourceBuffer::GiveBack() {
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used = 0;
    m_in.GiveBack(std::exchange(m_bytes, {}));
}

void Reserve(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.capacity() < size)
        bytes.reserve(size <= OrderedPool::kKeptBytes ? std::bit_ceil(size) : size);
}
