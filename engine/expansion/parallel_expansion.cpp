// SPDX-License-Identifier: MIT
#include "engine/expansion/parallel_expansion.h"

#include "engine/expansion/bzip2/block_expander.h"
#include "engine/expansion/bzip2/bz2_blocks.h"
#include "engine/expansion/expansion_file.h"
#include "engine/expansion/expansion_workers.h"
#include "engine/expansion/format_decoder.h"
#include "engine/expansion/ordered_pool.h"
#include "engine/expansion/source_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

using bz2::kCrcBits;
using bz2::kSignatureBits;

constexpr std::size_t kReadSize = 256 << 10;
// More compressed bytes than libbzip2 can write for one block of the largest
// size (900 000 bytes at up to 20 bits each, and its tables).
constexpr std::size_t kLargestBlock = 3 << 20;
// Chunks a job may hand over before the writer takes one.
constexpr std::size_t kChunksPerJob = 2;
// Small blocks are handed over together, up to this many compressed bytes:
// one hand-over then serves many blocks. Where a batch ends depends on the
// data alone, never on timing, so the same source is always read, decoded
// and written in the same pieces.
constexpr std::size_t kBatchBytes = 64 << 10;

std::size_t BytesFor(std::uint64_t bits) {
    return static_cast<std::size_t>((bits + 7) / 8);
}

// Whether `bytes` begin a stream header, cannot, or might once more arrive.
enum class Header { valid, invalid, incomplete };

Header CheckHeader(const std::uint8_t* bytes, std::size_t size) {
    const char expected[] = "BZh";
    for (std::size_t i = 0; i < bz2::kHeaderSize; ++i) {
        if (i == size)
            return Header::incomplete;
        const bool fits = i < 3 ? bytes[i] == static_cast<std::uint8_t>(expected[i])
                                : bytes[i] >= '1' && bytes[i] <= '9';
        if (!fits)
            return Header::invalid;
    }
    return Header::valid;
}

class ParallelExpansion {
public:
    ParallelExpansion(int in, int out, OrderedPool* pool, RunObserver* observer,
                      std::uint64_t& reported)
        : m_in(in, observer, &reported), m_source(m_in, kReadSize), m_out(out, observer),
          m_pool(pool), m_writer(*this) {}
    // An expansion that ended early, a stop or a failure, leaves batches in
    // the pool, which the next source must not find there.
    ~ParallelExpansion() {
        if (m_pool)
            m_pool->Reset();
    }
    ParallelExpansion(const ParallelExpansion&) = delete;
    ParallelExpansion& operator=(const ParallelExpansion&) = delete;

    // Every stream, then the bytes after the last: none, or bytes that cannot
    // begin a stream, which are ignored as the one-thread expansion ignores them.
    ParallelOutcome Run() {
        for (bool first = true;; first = false) {
            Fill(bz2::kHeaderSize);
            if (m_source.ReadFailed())
                return ParallelOutcome::failed;
            const Header header = CheckHeader(Bytes(), Held());
            if (Held() == 0 || header == Header::invalid)
                return first ? ParallelOutcome::undecided : WriteRemaining();
            if (header == Header::incomplete)
                return ParallelOutcome::undecided;
            if (const ParallelOutcome stream = ExpandStream(); stream != ParallelOutcome::complete)
                return stream;
        }
    }

private:
    // One stream, from its header at the start of the held bytes; on
    // completion the stream's bytes are dropped. The stream's CRC, which no
    // one-block stream checks, is combined here from the blocks' own and
    // compared.
    ParallelOutcome ExpandStream() {
        const std::uint8_t level = Bytes()[3];
        std::uint64_t bit = bz2::kHeaderSize * 8;
        std::uint32_t crc = 0;
        for (;;) {
            if (!Fill(BytesFor(bit + kSignatureBits + kCrcBits)))
                return Ended();
            const std::uint64_t signature =
                (std::uint64_t{ReadBits(bit, 16)} << 32) | ReadBits(bit + 16, 32);
            const std::uint32_t stored = ReadBits(bit + kSignatureBits, kCrcBits);
            if (signature == bz2::kEndSignature) {
                if (stored != crc)
                    return ParallelOutcome::undecided;
                Drop(BytesFor(bit + kSignatureBits + kCrcBits));
                return ParallelOutcome::complete;
            }
            if (signature != bz2::kBlockSignature)
                return ParallelOutcome::undecided;
            const std::optional<bz2::Signature> next = NextSignature(bit + kSignatureBits);
            if (!next)
                return Ended();
            if (next->bit < bit + kSignatureBits + kCrcBits)
                return ParallelOutcome::undecided;
            crc = bz2::CombineCrc(crc, stored);
            bz2::WrapBlock(Bytes(), Held(), bit, next->bit, level, m_batch.bytes);
            m_batch.EndUnit();
            if (!m_pool || m_batch.Bytes() >= kBatchBytes) {
                if (const ParallelOutcome written = SubmitBatch();
                    written != ParallelOutcome::complete)
                    return written;
            }
            const std::size_t before = static_cast<std::size_t>(next->bit / 8);
            Drop(before);
            bit = next->bit - before * std::uint64_t{8};
        }
    }

    // What running out of data inside a stream means.
    ParallelOutcome Ended() const {
        return m_source.ReadFailed() ? ParallelOutcome::failed : ParallelOutcome::undecided;
    }

    const std::uint8_t* Bytes() const { return m_source.Bytes(); }
    std::size_t Held() const { return m_source.Held(); }

    std::uint32_t ReadBits(std::uint64_t bit, int count) const {
        return bz2::ReadBits(Bytes(), Held(), bit, count);
    }

    // The first signature from bit `from`, reading on as needed; none when
    // the data ends first or a block would be larger than any real one.
    std::optional<bz2::Signature> NextSignature(std::uint64_t from) {
        for (std::uint64_t searched = from;;) {
            if (auto found = bz2::FindSignature(Bytes(), Held(), searched))
                return found;
            // The last bits may begin a signature that the next read completes.
            const std::uint64_t held = std::uint64_t{Held()} * 8;
            searched = std::max(from, held - std::min<std::uint64_t>(held, kSignatureBits - 1));
            if (Held() > kLargestBlock || !Fill(Held() + 1))
                return std::nullopt;
        }
    }

    bool Fill(std::size_t count) { return m_source.Fill(count); }
    void Drop(std::size_t count) { m_source.Use(count); }

    // Hands the gathered blocks to the workers, first writing the oldest
    // jobs' expansions while too many are in flight; without workers,
    // decodes them here.
    ParallelOutcome SubmitBatch() {
        if (!m_pool)
            return DecodeHere();
        ParallelOutcome oldest = ParallelOutcome::complete;
        const bool submitted = m_pool->SubmitWithinBounds(m_batch, 0, [&] {
            oldest = WriteOldest();
            return oldest == ParallelOutcome::complete;
        });
        return submitted ? ParallelOutcome::complete : oldest;
    }

    ParallelOutcome WriteRemaining() {
        // The last blocks, when nothing is in flight before them, are decoded
        // here: handed over, they would only keep this thread waiting for
        // them. A source of one block, a small one above all, then costs
        // no hand-over at all. Whether anything is in flight depends on the
        // data alone, as jobs leave the pool only when written.
        const bool here = !m_pool || m_pool->InFlight() == 0;
        if (!m_batch.Empty()) {
            const ParallelOutcome written = here ? DecodeHere() : SubmitBatch();
            if (written != ParallelOutcome::complete)
                return written;
        }
        if (here)
            return m_fill.size == 0 || Write(m_fill) ? ParallelOutcome::complete
                                                     : ParallelOutcome::failed;
        return WriteEveryJob(*m_pool, m_chunk, m_out);
    }

    // Writes the oldest job's expansion as its chunks arrive. A worker that
    // ran out of memory leaves the source to the one-thread expansion, as
    // damage does.
    ParallelOutcome WriteOldest() { return WriteOldestJob(*m_pool, m_chunk, m_out); }

    // Decodes the gathered blocks on this thread, writing each chunk as it
    // fills up.
    ParallelOutcome DecodeHere() {
        for (std::size_t i = 0, begin = 0; i < m_batch.ends.size(); begin = m_batch.ends[i++]) {
            switch (m_expander.Decode(m_batch.bytes.data() + begin, m_batch.ends[i] - begin, m_fill,
                                      m_writer)) {
            case UnitEnd::complete:
                break;
            case UnitEnd::stopped:
                return ParallelOutcome::failed; // the write failed
            case UnitEnd::damaged:
                return ParallelOutcome::undecided;
            case UnitEnd::outOfMemory:
                return ParallelOutcome::shortOfMemory;
            }
        }
        m_batch.Clear();
        return ParallelOutcome::complete;
    }

    // Writes a chunk of the expansion and asks the observer whether to stop.
    bool Write(const DecodedChunk& chunk) { return m_out.Write(chunk.bytes.get(), chunk.size); }

    // Writes the chunks decoded on this thread, keeping their buffer.
    class Writer final : public ChunkSink {
    public:
        explicit Writer(ParallelExpansion& expansion) : m_expansion(expansion) {}
        bool Deliver(DecodedChunk& chunk) override {
            if (!m_expansion.Write(chunk))
                return false;
            chunk.size = 0;
            return true;
        }

    private:
        ParallelExpansion& m_expansion;
    };

    CompressedInput m_in;
    // The source's bytes read and not yet handed on, from the current
    // stream's header or block.
    SourceBuffer m_source;
    ExpandedOutput m_out;
    UnitBatch m_batch;         // blocks gathered and not yet decoded or handed to the workers
    OrderedPool* const m_pool; // none with one worker: this thread decodes
    DecodedChunk m_chunk;      // the last chunk written, whose buffer goes back to the pool
    BlockExpander m_expander;  // decodes here without a pool, or the last blocks
    DecodedChunk m_fill;       // what it decoded and not yet wrote
    Writer m_writer;
};

} // namespace

ParallelOutcome ExpandInParallel(int in, int out, OrderedPool* pool, RunObserver* observer,
                                 std::uint64_t& reported) {
    ParallelExpansion expansion(in, out, pool, observer, reported);
    return expansion.Run();
}

OrderedPool* Bzip2Workers(ExpansionWorkers& kept, unsigned workers) {
    // A block does not tell what it expands to, and a small one may expand to
    // a great deal: a batch that has given a chunk's worth hands its other
    // blocks to the next worker.
    return kept.Started(
        CompressionFormat::bzip2, workers,
        [] { return std::unique_ptr<UnitDecoder>(std::make_unique<BlockExpander>()); },
        {kChunksPerJob, DecodedChunk::kSize});
}
