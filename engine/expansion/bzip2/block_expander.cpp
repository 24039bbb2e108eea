// SPDX-License-Identifier: MIT
#include "engine/expansion/bzip2/block_expander.h"

#include <bzlib.h>
#include <cstdint>
#include <new>

namespace {

// libbzip2's decoding state, ended on every path.
struct Libbzip2Decoder {
    bz_stream z{};
    int init = BZ2_bzDecompressInit(&z, 0, 0);
    ~Libbzip2Decoder() {
        if (init == BZ_OK)
            BZ2_bzDecompressEnd(&z);
    }
};

UnitEnd Refused(int status) {
    return status == BZ_MEM_ERROR ? UnitEnd::outOfMemory : UnitEnd::damaged;
}

} // namespace

UnitEnd BlockExpander::Decode(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                              ChunkSink& sink) {
    const char* const stream = reinterpret_cast<const char*>(unit);
    try {
        if (!m_decoder)
            m_decoder = std::make_unique<bz2::BlockDecoder>();
        switch (ExpandWithOurDecoder(stream, size, fill, sink)) {
        case Ours::verified:
            return UnitEnd::complete;
        case Ours::stopped:
            return UnitEnd::stopped;
        case Ours::unverified:
            return UnitEnd::damaged;
        case Ours::refused:
            break;
        }
        return ExpandWithLibbzip2(stream, size, fill, sink);
    } catch (const std::bad_alloc&) {
        return UnitEnd::outOfMemory;
    }
}

// Refused: nothing of the block was handed on and `fill` is as it was, for
// libbzip2 to decode the block from the start.
BlockExpander::Ours BlockExpander::ExpandWithOurDecoder(const char* stream, std::size_t size,
                                                        DecodedChunk& fill, ChunkSink& sink) {
    if (!m_decoder->Begin(reinterpret_cast<const std::uint8_t*>(stream), size))
        return Ours::refused;
    const std::size_t before = fill.size;
    bool handedOn = false;
    for (;;) {
        fill.Ensure();
        const std::size_t count = m_decoder->Emit(fill.bytes.get() + fill.size, fill.Room());
        if (count == 0)
            break;
        fill.size += count;
        if (fill.Full()) {
            if (!sink.Deliver(fill))
                return Ours::stopped;
            handedOn = true;
        }
    }
    if (m_decoder->Verified())
        return Ours::verified;
    if (handedOn)
        return Ours::unverified;
    fill.size = before;
    return Ours::refused;
}

// The stream must end exactly where its bytes end: anything else means the
// block was cut in the wrong place or is damaged.
UnitEnd BlockExpander::ExpandWithLibbzip2(const char* stream, std::size_t size, DecodedChunk& fill,
                                          ChunkSink& sink) {
    Libbzip2Decoder decoder;
    if (decoder.init != BZ_OK)
        return Refused(decoder.init);
    bz_stream& z = decoder.z;
    z.next_in = const_cast<char*>(stream);
    z.avail_in = static_cast<unsigned>(size);
    for (;;) {
        // One call fills the chunk, ends the stream, or uses up the input.
        fill.Ensure();
        z.next_out = fill.bytes.get() + fill.size;
        z.avail_out = static_cast<unsigned>(fill.Room());
        const int status = BZ2_bzDecompress(&z);
        if (status != BZ_OK && status != BZ_STREAM_END)
            return Refused(status);
        const bool inputEndedInside = status == BZ_OK && z.avail_out > 0;
        fill.size = fill.capacity - z.avail_out;
        if (fill.Full() && !sink.Deliver(fill))
            return UnitEnd::stopped;
        if (status == BZ_STREAM_END)
            return z.avail_in == 0 ? UnitEnd::complete : UnitEnd::damaged;
        if (inputEndedInside)
            return UnitEnd::damaged;
    }
}
