// SPDX-License-Identifier: MIT
#include "engine/expansion/format_decoder.h"

#include "engine/expansion/forms/gzip_decoder.h"
#include "engine/expansion/forms/xz_decoder.h"
#include "engine/expansion/forms/zstd_decoder.h"
#include "platform/core/system_calls.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

long CompressedInput::Read(void* buffer, std::size_t size) {
    // Given-back bytes are served before the descriptor is read again, and one call never mixes
    // them with fresh bytes; m_read is not advanced, so they are not reported twice.
    if (m_givenBackUsed < m_givenBack.size()) {
        const std::size_t count = std::min(size, m_givenBack.size() - m_givenBackUsed);
        std::memcpy(buffer, m_givenBack.data() + m_givenBackUsed, count);
        m_givenBackUsed += count;
        return static_cast<long>(count);
    }
    const ssize_t n = RetryOnInterrupt(Sys().read, m_fd, buffer, size);
    // End of source (0) and errors (-1) return before any counting or progress report.
    if (n <= 0)
        return n;
    m_read += static_cast<std::uint64_t>(n);
    // Progress counts only bytes past what an earlier attempt already told. E.g. earlier attempt
    // told 1000, and this read takes m_read from 800 to 1200: told becomes 1000, 200 bytes are
    // reported, and *m_told becomes 1200.
    std::uint64_t told = m_read - static_cast<std::uint64_t>(n);
    if (m_told != nullptr) {
        told = std::max(told, *m_told);
        *m_told = std::max(*m_told, m_read);
    }
    ReportProgress(m_observer, m_read - std::min(m_read, told));
    return n;
}

void CompressedInput::GiveBack(std::vector<std::uint8_t> bytes) {
    // The unread tail of the earlier given-back bytes goes after the new ones, keeping source
    // order.
    if (m_givenBackUsed < m_givenBack.size())
        bytes.insert(bytes.end(),
                     m_givenBack.begin() + static_cast<std::ptrdiff_t>(m_givenBackUsed),
                     m_givenBack.end());
    m_givenBack = std::move(bytes);
    m_givenBackUsed = 0;
}

bool ExpandedOutput::Write(const void* bytes, std::size_t count) {
    // A zero-count write skips WriteAll but still reaches ReportProgress below, so the observer
    // can stop the run even between empty pieces.
    if (count > 0 && !WriteAll(m_fd, static_cast<const char*>(bytes), count))
        return false;
    m_writeback.Wrote(count);
    if (m_observer && count > 0)
        m_observer->BytesExpanded(count);
    ReportProgress(m_observer, 0);
    return true;
}

bool DecodesOnWorkers(CompressionFormat format) {
    return format == CompressionFormat::xz || format == CompressionFormat::zstd;
}

std::unique_ptr<FormatDecoder> DecoderFor(CompressionFormat format, unsigned workers,
                                          ExpansionWorkers& kept) {
    switch (format) {
    case CompressionFormat::gzip:
        return std::make_unique<GzipDecoder>();
    case CompressionFormat::xz:
        return std::make_unique<XzDecoder>(workers, kept);
    case CompressionFormat::zstd:
        return std::make_unique<ZstdDecoder>(workers, kept);
    default:
        return nullptr;
    }
}

bool LibraryShortOfMemory(bool withWorkers) {
    if (withWorkers)
        throw std::bad_alloc();
    return false;
}

ParallelOutcome WriteOldestJob(OrderedPool& pool, DecodedChunk& chunk, ExpandedOutput& out) {
    for (;;) {
        // Take is called repeatedly for the same oldest job until it reports how that job ended;
        // each chunk is written before the next Take reuses `chunk`.
        switch (pool.Take(chunk)) {
        case OrderedPool::Result::chunk:
            if (!out.Write(chunk.bytes.get(), chunk.size))
                return ParallelOutcome::failed;
            break;
        case OrderedPool::Result::complete:
            return ParallelOutcome::complete;
        case OrderedPool::Result::damaged:
            // A damaged job does not fail here: the caller decides, through WrittenWhole or
            // otherwise.
            return ParallelOutcome::undecided;
        case OrderedPool::Result::outOfMemory:
            return ParallelOutcome::shortOfMemory;
        }
    }
}

ParallelOutcome WriteEveryJob(OrderedPool& pool, DecodedChunk& chunk, ExpandedOutput& out) {
    while (pool.InFlight() > 0) {
        if (const ParallelOutcome written = WriteOldestJob(pool, chunk, out);
            written != ParallelOutcome::complete)
            return written;
    }
    return ParallelOutcome::complete;
}

bool WrittenWhole(ParallelOutcome written) {
    // Only shortOfMemory raises; failed and undecided both give false.
    if (written == ParallelOutcome::shortOfMemory)
        throw std::bad_alloc();
    return written == ParallelOutcome::complete;
}
