// SPDX-License-Identifier: MIT
#include "engine/expansion/forms/zstd_decoder.h"

#include "engine/expansion/expansion_workers.h"
#include "engine/expansion/ordered_pool.h"
#include "engine/expansion/source_buffer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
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
// Chunks a frame may hand over before the writer takes one. Only the oldest
// frame is written as it is decoded; a worker on the next frame holds what it
// decodes meanwhile, and with less room than a frame's expansion it would
// wait for the writer, and the frames would be decoded one after another.
// pzstd writes frames of about 8 MiB of expansion.
constexpr std::size_t kChunksPerFrame = 8;
// Small frames are handed to the workers together, up to this many
// compressed bytes, as bzip2's small blocks are; a batch ends too once its
// frames may expand to kBatchExpansion, as their headers tell: half the
// chunks a job may hand over before the writer takes one.
constexpr std::size_t kBatchBytes = 64 << 10;
constexpr std::size_t kBatchExpansion = kChunksPerFrame / 2 * OrderedPool::kChunkSize;

// A worker keeps its context from job to job while it holds no more than
// this: the windows of the frames pzstd and `zstd -T` write, not that of a
// rare large frame, which would stay in memory beyond any job.
constexpr std::size_t kKeptDecoderMemory = 16 << 20;

struct ContextFreer {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Context = std::unique_ptr<ZSTD_DCtx, ContextFreer>;

// Decodes frames read from `in` on this thread. `framesBefore` tells whether
// frames were already expanded before these bytes; an empty source is not
// zstd data. `withWorkers` tells whether this is part of the expansion on
// workers, for which libzstd short of memory is no failure of the source's.
bool ExpandStreaming(CompressedInput& in, ExpandedOutput& out, bool framesBefore,
                     bool withWorkers) {
    const Context context(ZSTD_createDCtx());
    if (!context)
        return LibraryShortOfMemory(withWorkers);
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
        ZSTD_outBuffer to{piece.get(), kPieceSize, 0};
        // Until the bytes are used up and no expansion is left inside: a
        // full piece may have more behind it, unless it ended a frame. The
        // piece is written when full and once the bytes are used up, not at
        // every frame: many tiny frames are not a write each.
        while (from.pos < from.size || (to.pos == to.size && hint != 0)) {
            if (to.pos == to.size) {
                if (!out.Write(piece.get(), to.pos))
                    return false;
                to.pos = 0;
            }
            hint = ZSTD_decompressStream(context.get(), &to, &from);
            if (ZSTD_isError(hint))
                return ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation
                           ? LibraryShortOfMemory(withWorkers)
                           : false;
            decoded = true;
        }
        if (!out.Write(piece.get(), to.pos))
            return false;
    }
}

// Decodes a whole frame on a worker into the pool's chunk buffers, handing
// each over when it is full. The frame must end exactly where the unit does.
//
// A worker keeps its context from frame to frame, and with it the window and
// buffers libzstd allocated for the frames before, rather than make one for
// every frame; a context that grew beyond kKeptDecoderMemory for a large
// frame is freed with its frame. A context that cannot be made is memory
// running out, as any other allocation of libzstd's is.
class FrameDecoder final : public UnitDecoder {
public:
    static std::unique_ptr<UnitDecoder> Make() { return std::make_unique<FrameDecoder>(); }

    UnitEnd Decode(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                   ChunkSink& sink) override {
        if (!m_context)
            m_context.reset(ZSTD_createDCtx());
        if (!m_context)
            return UnitEnd::outOfMemory;
        // The frame before may have ended midway.
        ZSTD_DCtx_reset(m_context.get(), ZSTD_reset_session_only);
        const UnitEnd end = DecodeFrame(unit, size, fill, sink);
        if (ZSTD_sizeof_DCtx(m_context.get()) > kKeptDecoderMemory)
            m_context.reset();
        return end;
    }

private:
    UnitEnd DecodeFrame(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                        ChunkSink& sink) {
        ZSTD_inBuffer from{unit, size, 0};
        for (;;) {
            fill.Ensure(OrderedPool::kChunkSize);
            ZSTD_outBuffer to{fill.bytes.get(), fill.capacity, fill.size};
            const std::size_t hint = ZSTD_decompressStream(m_context.get(), &to, &from);
            fill.size = to.pos;
            if (ZSTD_isError(hint))
                return ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation
                           ? UnitEnd::outOfMemory
                           : UnitEnd::damaged;
            if (hint == 0)
                return from.pos == from.size ? UnitEnd::complete : UnitEnd::damaged;
            if (fill.Full()) {
                // A full buffer may have more behind it, even with every
                // byte read.
                if (!sink.Deliver(fill))
                    return UnitEnd::stopped;
            } else if (from.pos == from.size) {
                return UnitEnd::damaged; // cut short
            }
        }
    }

    Context m_context;
};

// Frames found in the source and decoded on the workers. Small frames are
// handed over together, up to kBatchBytes of them or kBatchExpansion of
// expansion at most: one hand-over then serves many frames. A frame that may
// expand to a chunk or more goes alone. Where a batch ends depends on the
// data alone, never on timing.
class FrameExpansion {
public:
    FrameExpansion(CompressedInput& in, ExpandedOutput& out, OrderedPool& pool)
        : m_in(in), m_out(out), m_source(in, kReadSize), m_pool(pool) {}
    // An expansion that ended early, a stop or a failure, leaves jobs in the
    // pool, which the next source must not find there.
    ~FrameExpansion() { m_pool.Reset(); }
    FrameExpansion(const FrameExpansion&) = delete;
    FrameExpansion& operator=(const FrameExpansion&) = delete;

    bool Run() {
        for (bool first = true;; first = false) {
            if (!m_source.Fill(1))
                return !m_source.ReadFailed() && !first && SubmitBatch() && WriteAll();
            std::size_t size = ZSTD_findFrameCompressedSize(Bytes(), Held());
            while (Incomplete(size) && Held() < kLargestFrame && m_source.Fill(Held() + 1))
                size = ZSTD_findFrameCompressedSize(Bytes(), Held());
            if (m_source.ReadFailed())
                return false;
            const OrderedPool::Needs frame =
                ZSTD_isError(size) ? OrderedPool::Needs{} : NeedsOf(size);
            if ((Incomplete(size) && Held() >= kLargestFrame) ||
                (!ZSTD_isError(size) && !OrderedPool::Holdable(frame.Total(kChunksPerFrame)))) {
                // Too large to hold: this frame and the rest on this thread.
                if (!SubmitBatch() || !WriteAll())
                    return false;
                m_source.GiveBack();
                return ExpandStreaming(m_in, m_out, !first, true);
            }
            if (ZSTD_isError(size))
                return false; // cut short, damaged, or bytes that begin no frame
            const bool alone = frame.expansion >= OrderedPool::kChunkSize;
            const OrderedPool::Needs together = m_batchNeeds.With(frame);
            if ((alone || !OrderedPool::Holdable(together.Total(kChunksPerFrame))) &&
                !SubmitBatch())
                return false;
            m_batch.bytes.insert(m_batch.bytes.end(), Bytes(), Bytes() + size);
            m_batch.EndUnit();
            m_batchNeeds = m_batchNeeds.With(frame);
            m_source.Use(size);
            if ((alone || m_batch.Bytes() >= kBatchBytes ||
                 m_batchNeeds.expansion >= kBatchExpansion) &&
                !SubmitBatch())
                return false;
        }
    }

private:
    // The source's bytes read and not yet handed on, from a frame's start.
    const std::uint8_t* Bytes() const { return m_source.Bytes(); }
    std::size_t Held() const { return m_source.Held(); }

    // What the frame of `size` bytes at Bytes() needs on a worker; more than
    // any bound when its window is not known.
    OrderedPool::Needs NeedsOf(std::size_t size) const {
        constexpr std::size_t kUnknown = OrderedPool::Needs::kUnknown;
        // The size the frame records, or else its blocks at their largest.
        const unsigned long long bound = ZSTD_decompressBound(Bytes(), size);
        const std::size_t decoder = ZSTD_estimateDStreamSize_fromFrame(Bytes(), size);
        if (bound == ZSTD_CONTENTSIZE_ERROR || ZSTD_isError(decoder))
            return {kUnknown, kUnknown, kUnknown};
        return {size, static_cast<std::size_t>(std::min<unsigned long long>(bound, kUnknown)),
                decoder};
    }

    static bool Incomplete(std::size_t size) {
        return ZSTD_isError(size) && ZSTD_getErrorCode(size) == ZSTD_error_srcSize_wrong;
    }

    // Hands the gathered frames to the workers, once what they need fits
    // beside the jobs in flight, then writes the oldest jobs' expansions
    // while too many are in flight.
    bool SubmitBatch() {
        if (m_batch.Empty())
            return true;
        const bool submitted = m_pool.SubmitWithinBounds(
            m_batch, m_batchNeeds.Total(kChunksPerFrame), [this] { return WriteOldest(); });
        m_batchNeeds = {};
        return submitted;
    }

    bool WriteAll() { return WrittenWhole(WriteEveryJob(m_pool, m_chunk, m_out)); }
    bool WriteOldest() { return WrittenWhole(WriteOldestJob(m_pool, m_chunk, m_out)); }

    CompressedInput& m_in;
    ExpandedOutput& m_out;
    SourceBuffer m_source;
    OrderedPool& m_pool; // empty when the expansion begins and when it ends
    // Frames gathered and not yet handed to the workers, and what they need.
    UnitBatch m_batch;
    OrderedPool::Needs m_batchNeeds;
    // The chunk being written, given back to the pool at the next Take.
    DecodedChunk m_chunk;
};

} // namespace

bool ZstdDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    if (m_workers > 1) {
        if (OrderedPool* pool = m_kept.Started(CompressionFormat::zstd, m_workers,
                                               FrameDecoder::Make, {kChunksPerFrame, 0}))
            return FrameExpansion(in, out, *pool).Run();
    }
    return ExpandStreaming(in, out, false, m_workers > 1);
}
