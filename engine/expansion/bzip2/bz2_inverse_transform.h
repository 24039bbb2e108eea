// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bz2 {

// The inverse Burrows-Wheeler transform of one block of up to 900,000 bytes.
// The block's bytes (the last column of its sorted rotations) are written
// into Bytes(); Run() makes for each row an entry that holds the row's first
// byte and the row that follows it in the original order, and walks that
// chain. The walk is a chain of dependent loads through megabytes, so it is
// bound by memory latency: it is cut into segments at marked entries and many
// segments are walked at once, each into chunks of its own (in the memory
// that held the bytes, no longer needed by then); NextSpan() then gives the
// bytes in order.
class InverseTransform {
public:
    static constexpr std::uint32_t kLargestBlock = 900000;

    // Raises std::bad_alloc when the memory cannot be had.
    InverseTransform();
    ~InverseTransform();
    InverseTransform(const InverseTransform&) = delete;
    InverseTransform& operator=(const InverseTransform&) = delete;

    // Room for kLargestBlock bytes.
    std::uint8_t* Bytes() { return m_staged.get(); }

    // Undoes the transform of the `length` bytes in Bytes(), `counts` holding
    // how often each byte value occurs among them, the original being the
    // rotation at row `origin` (< length). False when the chain does not
    // come back to the origin in time, which no real block gives.
    bool Run(std::uint32_t length, const std::array<std::uint32_t, 256>& counts,
             std::uint32_t origin);

    // The next piece of the original order after the last one given, empty
    // at the end.
    struct Span {
        const std::uint8_t* begin;
        const std::uint8_t* end;
    };
    Span NextSpan();

private:
    struct Lane;
    bool Walk(std::uint32_t length, std::uint32_t start);
    bool StepEachLane(Lane* lanes, int& active);
    bool StartSegment(Lane& lane);
    bool NextChunk(Lane& lane);
    void EndSegment(Lane& lane, std::uint32_t at);
    bool Order(std::uint32_t length, int first);

    static constexpr std::size_t kChunk = 1024;
    static constexpr int kMaxSegments = 256;
    static constexpr std::size_t kChunks = kLargestBlock / kChunk + 1 + kMaxSegments;
    static constexpr std::uint16_t kNone = 0xFFFF;

    struct Segment {
        std::uint32_t start;  // its first entry, a marked one
        std::uint16_t first;  // its first chunk
        std::int16_t next;    // the segment that follows it, -1 until known
        std::uint32_t length; // bytes walked
    };

    std::unique_ptr<std::uint32_t[]> m_entries;
    std::unique_ptr<std::uint8_t[]> m_staged;
    std::array<std::uint16_t, kChunks> m_chunkNext;
    std::array<std::uint16_t, kChunks> m_chunkFill;
    std::array<Segment, kMaxSegments> m_segments;
    int m_segmentCount = 0;
    int m_segmentsStarted = 0;
    std::size_t m_chunksUsed = 0;

    // The chunks in the chain's order, and the next one NextSpan() gives.
    std::array<std::uint16_t, kChunks> m_order;
    std::size_t m_orderCount = 0;
    std::size_t m_orderNext = 0;
    std::uint32_t m_length = 0; // the block's bytes
    std::uint32_t m_given = 0;  // bytes NextSpan() gave
};

} // namespace bz2
