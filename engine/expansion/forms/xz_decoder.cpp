// SPDX-License-Identifier: MIT
#include "engine/expansion/forms/xz_decoder.h"

#include "engine/expansion/expansion_workers.h"
#include "engine/expansion/ordered_pool.h"
#include "engine/expansion/source_buffer.h"

#include <algorithm>
#include <cstdint>
#include <lzma.h>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 256 << 10;
constexpr std::size_t kPieceSize = 1 << 20;
// A block goes to a worker whole when what it needs there is Holdable by the
// pool: its compressed bytes, the chunks of its expansion it may hold, and
// its decoder. `xz -T` writes blocks of three times the dictionary (12 MiB of
// expansion at -3, 24 MiB at its default level, 192 MiB at -9); a larger
// block is decoded on the run's thread, streaming, rather than held in memory.
//
// A worker keeps its decoder from block to block when the decoder needs no
// more than this: the dictionaries of the usual levels, not those of blocks
// that are decoded rarely, which would stay in memory beyond any job.
constexpr std::uint64_t kKeptDecoderMemory = 16 << 20;
// The chunks of 1 MiB a block's expansion may hand over before the writer
// takes one. Only the oldest block is written as it is decoded; a worker on
// the next block holds what it decodes meanwhile, and would wait for the
// writer with less room than about half a block's expansion. `xz -T` writes
// blocks of 12 MiB of expansion at -3, 24 MiB at its default level.
constexpr std::size_t kChunksPerBlock = 12;
// Small blocks are handed to the workers together, up to this many compressed
// bytes, or blocks that may expand to kBatchExpansion, as bzip2's small
// blocks are.
constexpr std::size_t kBatchBytes = 64 << 10;
constexpr std::size_t kBatchExpansion = kChunksPerBlock / 2 * OrderedPool::kChunkSize;
// The stream header and footer are 12 bytes each.
constexpr std::size_t kStreamEdgeSize = LZMA_STREAM_HEADER_SIZE;

// liblzma's decoding state, ended on every path.
struct Decoder {
    lzma_stream z = LZMA_STREAM_INIT;
    ~Decoder() { lzma_end(&z); }
};

// A block header as liblzma decodes it, with the filter options it allocates
// freed on every path. The decoder of the block keeps a pointer to `block`
// and writes the block's sizes into it at its end, so a BlockHeader outlives
// the decoder it starts.
struct BlockHeader {
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};

    BlockHeader() {
        for (lzma_filter& filter : filters)
            filter = {LZMA_VLI_UNKNOWN, nullptr};
    }
    ~BlockHeader() { lzma_filters_free(filters, nullptr); }
    BlockHeader(const BlockHeader&) = delete;
    BlockHeader& operator=(const BlockHeader&) = delete;

    // Decodes the header at `bytes`, whose first byte gives its size and
    // which holds that many bytes, for a stream whose blocks end with a
    // check of type `check`: LZMA_OK, or liblzma's failure.
    lzma_ret Decode(const std::uint8_t* bytes, lzma_check check) {
        block.version = 1;
        block.check = check;
        block.filters = filters;
        block.header_size = lzma_block_header_size_decode(bytes[0]);
        return lzma_block_header_decode(&block, nullptr, bytes);
    }
};

// The index of a stream as its blocks are found, compared with the index the
// stream holds; one for every stream in turn, ended on every path.
class IndexHash {
public:
    IndexHash() = default;
    ~IndexHash() { lzma_index_hash_end(m_hash, nullptr); }
    IndexHash(const IndexHash&) = delete;
    IndexHash& operator=(const IndexHash&) = delete;

    // Empties it for a new stream; false when liblzma has no memory for it.
    bool Restart() {
        m_hash = lzma_index_hash_init(m_hash, nullptr);
        return m_hash != nullptr;
    }
    lzma_index_hash* Get() const { return m_hash; }

private:
    lzma_index_hash* m_hash = nullptr;
};

// Decodes every stream read from `in` on this thread, with liblzma's stream
// decoder. The first byte read must begin a stream. `withWorkers` tells
// whether this is part of the expansion on workers, for which liblzma short
// of memory is no failure of the source's.
bool ExpandStreaming(CompressedInput& in, ExpandedOutput& out, bool withWorkers) {
    Decoder decoder;
    lzma_stream& z = decoder.z;
    if (const lzma_ret status = lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED);
        status != LZMA_OK)
        return status == LZMA_MEM_ERROR ? LibraryShortOfMemory(withWorkers) : false;
    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (z.avail_in == 0 && action == LZMA_RUN) {
            const long n = in.Read(input.get(), kReadSize);
            if (n < 0)
                return false;
            if (n == 0)
                action = LZMA_FINISH;
            z.next_in = input.get();
            z.avail_in = static_cast<std::size_t>(std::max(n, 0L));
        }
        z.next_out = piece.get();
        z.avail_out = kPieceSize;
        const lzma_ret status = lzma_code(&z, action);
        if (!out.Write(piece.get(), kPieceSize - z.avail_out))
            return false;
        if (status == LZMA_STREAM_END)
            return true;
        if (status != LZMA_OK)
            return status == LZMA_MEM_ERROR ? LibraryShortOfMemory(withWorkers) : false;
    }
}

// How a failure of liblzma's ends a worker's job: memory is what the run's
// thread alone may still have enough of.
UnitEnd Failure(lzma_ret status) {
    return status == LZMA_MEM_ERROR ? UnitEnd::outOfMemory : UnitEnd::damaged;
}

// Decodes a block on a worker into the pool's chunk buffers. A unit is the
// check type of the block's stream, then the block: its header, which records
// its compressed size, compressed data, padding and check. The block must end
// exactly where the unit does.
//
// A worker keeps its decoder from block to block: liblzma then keeps the
// dictionary of a block like the one before instead of allocating it anew
// for every block. A decoder that needs more than kKeptDecoderMemory is
// ended with its block.
class BlockDecoder final : public UnitDecoder {
public:
    static std::unique_ptr<UnitDecoder> Make() { return std::make_unique<BlockDecoder>(); }

    UnitEnd Decode(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                   ChunkSink& sink) override {
        const UnitEnd end = DecodeBlock(unit, size, fill, sink);
        if (lzma_memusage(&m_decoder.z) > kKeptDecoderMemory) {
            lzma_end(&m_decoder.z);
            m_decoder.z = LZMA_STREAM_INIT;
        }
        return end;
    }

private:
    UnitEnd DecodeBlock(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                        ChunkSink& sink) {
        if (size < 2)
            return UnitEnd::damaged;
        const std::uint8_t* const block = unit + 1;
        const std::size_t blockSize = size - 1;
        const std::size_t headerSize = lzma_block_header_size_decode(block[0]);
        if (block[0] == 0 || blockSize < headerSize)
            return UnitEnd::damaged;
        BlockHeader header;
        header.block.version = 1;
        header.block.check = static_cast<lzma_check>(unit[0]);
        header.block.filters = header.filters;
        header.block.header_size = static_cast<std::uint32_t>(headerSize);
        if (const lzma_ret status = lzma_block_header_decode(&header.block, nullptr, block);
            status != LZMA_OK)
            return Failure(status);
        const lzma_vli total = lzma_block_total_size(&header.block);
        if (header.block.compressed_size == LZMA_VLI_UNKNOWN || total != blockSize)
            return UnitEnd::damaged;
        lzma_stream& z = m_decoder.z;
        if (const lzma_ret status = lzma_block_decoder(&z, &header.block); status != LZMA_OK)
            return Failure(status);
        z.next_in = block + headerSize;
        z.avail_in = blockSize - headerSize;
        for (;;) {
            fill.Ensure(OrderedPool::kChunkSize);
            z.next_out = reinterpret_cast<std::uint8_t*>(fill.End());
            z.avail_out = fill.Room();
            // All the input is there: when the decoder can make no progress
            // it says so rather than wait for more.
            const lzma_ret status = lzma_code(&z, LZMA_FINISH);
            fill.size = fill.capacity - z.avail_out;
            if (status == LZMA_STREAM_END)
                return z.avail_in == 0 ? UnitEnd::complete : UnitEnd::damaged;
            if (status != LZMA_OK)
                return Failure(status);
            if (fill.Full() && !sink.Deliver(fill))
                return UnitEnd::stopped;
        }
    }

    Decoder m_decoder;
};

// Streams walked block by block, the blocks whose headers record both their
// sizes decoded on the workers.
//
// A stream that does not begin as `xz -T` writes streams (a first block that
// does not record its compressed size, a check liblzma cannot compute, or a
// header it refuses) goes, with everything after it, to liblzma's stream
// decoder on this thread: streams are independent of one another, so handing
// over where one begins gives the same result as decoding with it from the
// start of the source. Within a stream, a block too large to hold or one that
// does not record its sizes is decoded on this thread, streaming, once the
// blocks before it are written.
class BlockExpansion {
public:
    BlockExpansion(CompressedInput& in, ExpandedOutput& out, OrderedPool& pool)
        : m_in(in), m_out(out), m_reader(in, kReadSize), m_pool(pool) {}
    // An expansion that ended early, a stop or a failure, leaves jobs in the
    // pool, which the next source must not find there.
    ~BlockExpansion() { m_pool.Reset(); }
    BlockExpansion(const BlockExpansion&) = delete;
    BlockExpansion& operator=(const BlockExpansion&) = delete;

    bool Run() {
        for (;;) {
            switch (BeginStream()) {
            case Begun::no:
                return false;
            case Begun::handOver:
                if (!WriteAll())
                    return false;
                m_reader.GiveBack();
                return ExpandStreaming(m_in, m_out, true);
            case Begun::yes:
                break;
            }
            if (!Blocks() || !Index() || !Footer())
                return false;
            switch (Padding()) {
            case After::end:
                return WriteAll();
            case After::failed:
                return false;
            case After::stream:
                break;
            }
        }
    }

private:
    enum class Begun { yes, no, handOver };
    enum class After { end, stream, failed };

    // Decodes the stream header the reader is at and looks at the first
    // block's header, using nothing from the reader unless the stream is
    // walked here.
    Begun BeginStream() {
        if (!m_reader.Fill(kStreamEdgeSize + 1))
            return m_reader.ReadFailed() ? Begun::no : Begun::handOver;
        if (lzma_stream_header_decode(&m_flags, m_reader.Bytes()) != LZMA_OK ||
            !lzma_check_is_supported(m_flags.check))
            return Begun::handOver;
        const std::uint8_t sizeByte = m_reader.Bytes()[kStreamEdgeSize];
        if (sizeByte != 0) {
            const std::size_t headerSize = lzma_block_header_size_decode(sizeByte);
            if (!m_reader.Fill(kStreamEdgeSize + headerSize))
                return m_reader.ReadFailed() ? Begun::no : Begun::handOver;
            BlockHeader first;
            const lzma_ret status = first.Decode(m_reader.Bytes() + kStreamEdgeSize, m_flags.check);
            if (status == LZMA_MEM_ERROR)
                throw std::bad_alloc();
            if (status != LZMA_OK || first.block.compressed_size == LZMA_VLI_UNKNOWN)
                return Begun::handOver;
        }
        if (!m_index.Restart())
            throw std::bad_alloc();
        m_reader.Use(kStreamEdgeSize);
        return Begun::yes;
    }

    // Every block of the stream, up to the byte that begins its index.
    bool Blocks() {
        for (;;) {
            if (!m_reader.Fill(1))
                return false;
            const std::uint8_t sizeByte = m_reader.Bytes()[0];
            if (sizeByte == 0)
                return SubmitBatch(); // the next stream may have another check
            const std::size_t headerSize = lzma_block_header_size_decode(sizeByte);
            if (!m_reader.Fill(headerSize))
                return false;
            BlockHeader header;
            if (const lzma_ret status = header.Decode(m_reader.Bytes(), m_flags.check);
                status != LZMA_OK)
                return ShortOfMemory(status);
            const OrderedPool::Needs needs = NeedsOf(header);
            const bool whole = OrderedPool::Holdable(needs.Total(kChunksPerBlock));
            if (!(whole ? AddBlock(header.block, needs) : StreamBlock(header)))
                return false;
        }
    }

    // What the block at hand needs on a worker: its bytes, its expansion and
    // its decoder; more than any bound when it records no sizes or its
    // filters are not known.
    static OrderedPool::Needs NeedsOf(const BlockHeader& header) {
        constexpr std::size_t kUnknown = OrderedPool::Needs::kUnknown;
        const lzma_block& block = header.block;
        const std::uint64_t decoder = lzma_raw_decoder_memusage(header.filters);
        if (block.compressed_size == LZMA_VLI_UNKNOWN ||
            block.uncompressed_size == LZMA_VLI_UNKNOWN || decoder >= kUnknown ||
            block.compressed_size > OrderedPool::kMemoryBound)
            return {kUnknown, kUnknown, kUnknown};
        return {static_cast<std::size_t>(lzma_block_total_size(&block)),
                static_cast<std::size_t>(std::min<lzma_vli>(block.uncompressed_size, kUnknown)),
                static_cast<std::size_t>(decoder)};
    }

    // Adds the block the reader is at to the blocks to be handed to the
    // workers together: small blocks, up to kBatchBytes of them or
    // kBatchExpansion of expansion; a block that expands to a chunk or more
    // goes alone. Both its sizes are recorded, and the worker's decoder holds
    // the block to them, so the index learns of the block now.
    bool AddBlock(const lzma_block& block, const OrderedPool::Needs& needs) {
        // Bounded, as the compressed size is: header, data, padding, check.
        const lzma_vli total = lzma_block_total_size(&block);
        if (total == 0)
            return false;
        if (lzma_index_hash_append(m_index.Get(), lzma_block_unpadded_size(&block),
                                   block.uncompressed_size) != LZMA_OK)
            return false;
        const bool alone = needs.expansion >= OrderedPool::kChunkSize;
        const OrderedPool::Needs together = m_batchNeeds.With(needs);
        if ((alone || !OrderedPool::Holdable(together.Total(kChunksPerBlock))) && !SubmitBatch())
            return false;
        std::vector<std::uint8_t>& bytes = m_batch.bytes;
        Reserve(bytes, bytes.size() + 1 + total);
        bytes.push_back(static_cast<std::uint8_t>(m_flags.check));
        if (!m_reader.Take(total, bytes))
            return false;
        m_batch.EndUnit();
        m_batchNeeds = m_batchNeeds.With(needs);
        if (alone || m_batch.Bytes() >= kBatchBytes || m_batchNeeds.expansion >= kBatchExpansion)
            return SubmitBatch();
        return true;
    }

    // Hands the gathered blocks to the workers, once what they need fits
    // beside the jobs in flight, then writes the oldest jobs' expansions while
    // too many are in flight.
    bool SubmitBatch() {
        if (m_batch.Empty())
            return true;
        const bool submitted = m_pool.SubmitWithinBounds(
            m_batch, m_batchNeeds.Total(kChunksPerBlock), [this] { return WriteOldest(); });
        m_batchNeeds = {};
        return submitted;
    }

    // Decodes the block the reader is at on this thread, reading as it goes,
    // once every block before it is written.
    bool StreamBlock(BlockHeader& header) {
        if (!SubmitBatch() || !WriteAll())
            return false;
        Decoder decoder;
        lzma_stream& z = decoder.z;
        if (const lzma_ret status = lzma_block_decoder(&z, &header.block); status != LZMA_OK)
            return ShortOfMemory(status);
        m_reader.Use(header.block.header_size);
        for (;;) {
            if (m_reader.Held() == 0 && !m_reader.Fill(1))
                return false; // cut short
            z.next_in = m_reader.Bytes();
            z.avail_in = m_reader.Held();
            z.next_out = m_piece.get();
            z.avail_out = kPieceSize;
            const lzma_ret status = lzma_code(&z, LZMA_RUN);
            m_reader.Use(m_reader.Held() - z.avail_in);
            if (!m_out.Write(m_piece.get(), kPieceSize - z.avail_out))
                return false;
            if (status == LZMA_STREAM_END)
                break;
            if (status != LZMA_OK)
                return ShortOfMemory(status);
        }
        // The decoder wrote the sizes the block turned out to have.
        return lzma_index_hash_append(m_index.Get(), lzma_block_unpadded_size(&header.block),
                                      header.block.uncompressed_size) == LZMA_OK;
    }

    // The index the reader is at, compared with the blocks found.
    bool Index() {
        for (;;) {
            if (!m_reader.Fill(1))
                return false;
            std::size_t used = 0;
            const lzma_ret status =
                lzma_index_hash_decode(m_index.Get(), m_reader.Bytes(), &used, m_reader.Held());
            m_reader.Use(used);
            if (status == LZMA_STREAM_END)
                return true;
            if (status != LZMA_OK)
                return false;
        }
    }

    // The stream footer, matching the header and giving the index's size.
    bool Footer() {
        if (!m_reader.Fill(kStreamEdgeSize))
            return false;
        lzma_stream_flags footer;
        if (lzma_stream_footer_decode(&footer, m_reader.Bytes()) != LZMA_OK ||
            lzma_stream_flags_compare(&m_flags, &footer) != LZMA_OK ||
            footer.backward_size != lzma_index_hash_size(m_index.Get()))
            return false;
        m_reader.Use(kStreamEdgeSize);
        return true;
    }

    // Zero bytes in groups of four after a stream, then the source's end or
    // another stream.
    After Padding() {
        for (;;) {
            if (!m_reader.Fill(4)) {
                if (m_reader.ReadFailed())
                    return After::failed;
                return m_reader.Held() == 0 ? After::end : After::failed;
            }
            const std::uint8_t* bytes = m_reader.Bytes();
            if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0) {
                // Zeros before the next stream's first byte that are not a
                // multiple of four are not stream padding; otherwise the
                // next stream begins at a byte that is not zero, as it must
                // for the stream decoder it may be handed to.
                return bytes[0] == 0 ? After::failed : After::stream;
            }
            m_reader.Use(4);
        }
    }

    bool WriteAll() { return WrittenWhole(WriteEveryJob(m_pool, m_chunk, m_out)); }
    bool WriteOldest() { return WrittenWhole(WriteOldestJob(m_pool, m_chunk, m_out)); }

    // False for a failure of liblzma's, but for want of memory, which the
    // expansion on this thread alone decides.
    static bool ShortOfMemory(lzma_ret status) {
        if (status == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        return false;
    }

    CompressedInput& m_in;
    ExpandedOutput& m_out;
    SourceBuffer m_reader;
    // The flags of the stream being walked, from its header.
    lzma_stream_flags m_flags{};
    IndexHash m_index;
    const std::unique_ptr<std::uint8_t[]> m_piece =
        std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
    OrderedPool& m_pool; // empty when the expansion begins and when it ends
    // Blocks gathered and not yet handed to the workers, each after its
    // stream's check type, and what they need.
    UnitBatch m_batch;
    OrderedPool::Needs m_batchNeeds;
    // The chunk being written, given back to the pool at the next Take.
    DecodedChunk m_chunk;
};

} // namespace

bool XzDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    if (m_workers > 1) {
        if (OrderedPool* pool = m_kept.Started(CompressionFormat::xz, m_workers, BlockDecoder::Make,
                                               {kChunksPerBlock, 0}))
            return BlockExpansion(in, out, *pool).Run();
    }
    return ExpandStreaming(in, out, m_workers > 1);
}
