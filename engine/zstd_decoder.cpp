// SPDX-License-Identifier: MIT
#include "engine/zstd_decoder.h"

#include "engine/ordered_pool.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>
#define ZSTD_STATIC_LINKING_ONLY // the window a frame asks for, to bound the memory it needs
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::size_t kPieceSize = 1 << 20;
// The most bytes read ahead for a frame that is not complete yet; a frame
// handed to a worker also needs what the pool holds it to (Holdable):
// its bytes, the chunks of its expansion it may hold and its decoder. pzstd
// writes frames of a few MiB; a larger one, and everything after it, is
// decoded on the run's thread, streaming, rather than held in memory.
constexpr std::size_t kLargestFrame = OrderedPool::kMemoryBound / 2;
// Frames handed to the workers and not yet written: one per worker and the
// one being written.
constexpr std::size_t kFramesBeyondWorkers = 1;
// Chunks a frame may hand over before the writer takes one. Only the oldest
// frame is written as it is decoded; a worker on the next frame holds what it
// decodes meanwhile, and with less room than a frame's expansion it would
// wait for the writer, and the frames would be decoded one after another.
// pzstd writes frames of about 8 MiB of expansion.
constexpr std::size_t kChunksPerFrame = 8;

struct ContextFreer {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Context = std::unique_ptr<ZSTD_DCtx, ContextFreer>;

// Decodes frames read from `in` on this thread. `framesBefore` tells whether
// frames were already expanded before these bytes; an empty source is not
// zstd data.
bool ExpandStreaming(CompressedInput& in, ExpandedOutput& out, bool framesBefore) {
    const Context context(ZSTD_createDCtx());
    if (!context)
        return false;
    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
    bool decoded = framesBefore;
    std::size_t hint = 0; // 0: at a frame's end
    for (;;) {
        const long n = in.Read(input.get(), kReadSize);
        if (n < 0)
            return false;
        if (n == 0)
            return decoded && hint == 0;
        ZSTD_inBuffer from{input.get(), static_cast<std::size_t>(n), 0};
        ZSTD_outBuffer to{piece.get(), kPieceSize, kPieceSize};
        // Until the bytes are used up and no expansion is left inside: a
        // full piece may have more behind it, unless it ended a frame.
        while (from.pos < from.size || (to.pos == to.size && hint != 0)) {
            to.pos = 0;
            hint = ZSTD_decompressStream(context.get(), &to, &from);
            if (ZSTD_isError(hint))
                return false;
            decoded = true;
            if (!out.Write(piece.get(), to.pos))
                return false;
        }
    }
}

// Decodes one whole frame on a worker into the pool's chunk buffers, handing
// each over when it is full and the last at the frame's end. The frame must
// end exactly where its bytes do.
OrderedPool::Result DecodeFrame(const std::vector<std::uint8_t>& frame,
                                OrderedPool::Delivery& delivery) {
    const Context context(ZSTD_createDCtx());
    if (!context)
        return OrderedPool::Result::outOfMemory;
    ZSTD_inBuffer from{frame.data(), frame.size(), 0};
    ZSTD_outBuffer to{delivery.Buffer(), OrderedPool::kChunkSize, 0};
    for (;;) {
        const std::size_t hint = ZSTD_decompressStream(context.get(), &to, &from);
        if (ZSTD_isError(hint))
            return ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation
                       ? OrderedPool::Result::outOfMemory
                       : OrderedPool::Result::damaged;
        if (hint == 0) {
            if (to.pos > 0 && !delivery.Deliver(to.pos))
                return OrderedPool::Result::damaged;
            return from.pos == from.size ? OrderedPool::Result::complete
                                         : OrderedPool::Result::damaged;
        }
        if (to.pos == to.size) {
            // A full buffer may have more behind it, even with every byte read.
            if (!delivery.Deliver(to.pos))
                return OrderedPool::Result::damaged;
            to = {delivery.Buffer(), OrderedPool::kChunkSize, 0};
        } else if (from.pos == from.size) {
            return OrderedPool::Result::damaged; // cut short
        }
    }
}

// Frames found in the source and decoded on the workers.
class FrameExpansion {
public:
    FrameExpansion(CompressedInput& in, ExpandedOutput& out, unsigned workers)
        : m_in(in), m_out(out), m_pool(workers, DecodeFrame, kChunksPerFrame) {}

    bool Run() {
        for (bool first = true;; first = false) {
            if (!Fill(1))
                return !m_readFailed && !first && WriteAll();
            std::size_t size = ZSTD_findFrameCompressedSize(m_data.data(), m_data.size());
            while (Incomplete(size) && m_data.size() < kLargestFrame && Fill(m_data.size() + 1))
                size = ZSTD_findFrameCompressedSize(m_data.data(), m_data.size());
            if (m_readFailed)
                return false;
            const std::size_t memory = ZSTD_isError(size) ? 0 : MemoryFor(size);
            if ((Incomplete(size) && m_data.size() >= kLargestFrame) ||
                (!ZSTD_isError(size) && !OrderedPool::Holdable(memory))) {
                // Too large to hold: this frame and the rest on this thread.
                if (!WriteAll())
                    return false;
                m_in.GiveBack(std::move(m_data));
                return ExpandStreaming(m_in, m_out, !first);
            }
            if (ZSTD_isError(size))
                return false; // cut short, damaged, or bytes that begin no frame
            while (m_pool.InFlight() > 0 && !m_pool.Fits(memory)) {
                if (!WriteOldest())
                    return false;
            }
            std::vector<std::uint8_t> frame;
            if (size == m_data.size()) {
                frame = std::move(m_data); // a large frame is not held twice
                m_data.clear();
            } else {
                frame.assign(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(size));
                m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(size));
            }
            m_pool.Submit(std::move(frame), memory);
            while (m_pool.InFlight() >= m_pool.Workers() + kFramesBeyondWorkers) {
                if (!WriteOldest())
                    return false;
            }
        }
    }

private:
    // What the frame of `size` bytes at the start of m_data needs on a
    // worker: its bytes, the chunks of its expansion it may hold (all of
    // them when it does not record its size), and its decoder's window.
    std::size_t MemoryFor(std::size_t size) const {
        const unsigned long long content = ZSTD_getFrameContentSize(m_data.data(), size);
        const std::size_t ring = kChunksPerFrame * OrderedPool::kChunkSize;
        const std::size_t chunks =
            content >= ring ? ring : static_cast<std::size_t>(content) + OrderedPool::kChunkSize;
        const std::size_t decoder = ZSTD_estimateDStreamSize_fromFrame(m_data.data(), size);
        if (ZSTD_isError(decoder))
            return static_cast<std::size_t>(-1);
        return size + std::min(chunks, ring) + decoder;
    }

    static bool Incomplete(std::size_t size) {
        return ZSTD_isError(size) && ZSTD_getErrorCode(size) == ZSTD_error_srcSize_wrong;
    }

    // Reads until m_data holds `count` bytes; false when the source ends or
    // a read fails first.
    bool Fill(std::size_t count) {
        while (m_data.size() < count && !m_atEnd && !m_readFailed) {
            const long n = m_in.Read(m_read.get(), kReadSize);
            if (n > 0)
                m_data.insert(m_data.end(), m_read.get(), m_read.get() + n);
            m_readFailed = n < 0;
            m_atEnd = n == 0;
        }
        return m_data.size() >= count;
    }

    bool WriteAll() { return WriteEveryJob(m_pool, m_chunk, m_out); }
    bool WriteOldest() { return WriteOldestJob(m_pool, m_chunk, m_out); }

    CompressedInput& m_in;
    ExpandedOutput& m_out;
    // The source's bytes read and not yet handed on, from a frame's start.
    std::vector<std::uint8_t> m_data;
    const std::unique_ptr<std::uint8_t[]> m_read =
        std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    bool m_atEnd = false;
    bool m_readFailed = false;
    OrderedPool m_pool;
    // The chunk being written, given back to the pool at the next Take.
    OrderedPool::Chunk m_chunk;
};

} // namespace

bool ZstdDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    if (m_workers > 1) {
        try {
            std::unique_ptr<FrameExpansion> frames;
            try {
                frames = std::make_unique<FrameExpansion>(in, out, m_workers);
            } catch (const std::system_error&) {
                // No worker could start: this thread expands the source alone.
            }
            if (frames)
                return frames->Run();
        } catch (const std::bad_alloc&) {
            // The workers and what they held are gone by now.
            throw WorkersShortOfMemory();
        }
    }
    return ExpandStreaming(in, out, false);
}
