// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A piece of an expansion on its way to the file: a buffer of `capacity`
// bytes, allocated once and never zero-filled, of which the first `size` hold
// expanded bytes. Buffers go round between the decoders and the writer
// instead of being made anew for every unit. bzip2's blocks are decoded into
// chunks of kSize; the libraries of the other forms write into larger ones.
struct DecodedChunk {
    static constexpr std::size_t kSize = 128 << 10;

    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Gives the chunk a buffer of `bytesWanted` if it has none; raises
    // std::bad_alloc.
    void Ensure(std::size_t bytesWanted = kSize) {
        if (!bytes) {
            bytes = std::make_unique_for_overwrite<char[]>(bytesWanted);
            capacity = bytesWanted;
        }
    }
    char* End() { return bytes.get() + size; }
    bool Full() const { return size == capacity; }
    std::size_t Room() const { return capacity - size; }
};

// Where a decoder's full chunks go: to the writer on another thread, or
// straight to the file.
class ChunkSink {
public:
    // Takes the full `chunk` and leaves an empty one in its place, with or
    // without a buffer. False when the expansion is to stop.
    virtual bool Deliver(DecodedChunk& chunk) = 0;

protected:
    ~ChunkSink() = default;
};

// How the decode of one unit ended.
enum class UnitEnd {
    complete,    // the unit ended exactly where its bytes end
    damaged,     // refused, or the unit ended early or late
    outOfMemory, // the library or a buffer could not get memory
    stopped,     // the sink asked to stop
};

// Decodes units of one form, one after another, on the thread that calls it:
// a worker's, kept from unit to unit with the decoding state a library would
// otherwise allocate anew for every unit, or the run's.
class UnitDecoder {
public:
    virtual ~UnitDecoder() = default;
    // Decodes the unit of `size` bytes at `unit`, adding its expansion to
    // `fill` (given a buffer with DecodedChunk::Ensure) and handing every
    // chunk that fills up to `sink`. On anything but complete, `fill` may
    // hold part of the unit's expansion. A unit may follow one that ended in
    // any way, even midway. Exceptions raised by the sink pass through.
    virtual UnitEnd Decode(const std::uint8_t* unit, std::size_t size, DecodedChunk& fill,
                           ChunkSink& sink) = 0;
};
