// SPDX-License-Identifier: MIT
#include "engine/expansion/bzip2/bz2_inverse_transform.h"

#include <algorithm>

namespace bz2 {
namespace {

// An entry: its row's first byte in bits 0-7, the row that follows it in
// bits 8-27, and in bit 31 the mark of a segment's first entry.
constexpr std::uint32_t kMark = 1u << 31;
constexpr std::uint32_t kIndexMask = (1u << 20) - 1;
static_assert(InverseTransform::kLargestBlock <= kIndexMask + 1);

constexpr int kLanes = 32;
// Segments of about this many entries; a small block is one segment.
constexpr std::uint32_t kSegmentSpan = 4096;

inline std::uint32_t Next(std::uint32_t entry) {
    return (entry >> 8) & kIndexMask;
}

} // namespace

struct InverseTransform::Lane {
    std::uint32_t position;
    std::uint8_t* out;
    std::uint8_t* end;
    int segment;
    std::uint16_t chunk;
};

InverseTransform::InverseTransform()
    : m_entries(new std::uint32_t[kLargestBlock]), m_staged(new std::uint8_t[kChunks * kChunk]) {}

InverseTransform::~InverseTransform() = default;

bool InverseTransform::Run(std::uint32_t length, const std::array<std::uint32_t, 256>& counts,
                           std::uint32_t origin) {
    // Byte i is the last of the rotation at row i; the same occurrence of
    // that byte begins row `first[byte]`, counted in order, and the rotation
    // there continues with row i's.
    std::array<std::uint32_t, 256> first;
    std::uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        first[b] = sum;
        sum += counts[b];
    }
    if (sum != length || origin >= length)
        return false;
    const std::uint8_t* const bytes = m_staged.get();
    std::uint32_t* const entries = m_entries.get();
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        entries[first[b]++] = (i << 8) | b;
    }
    // The original is the rotation at row `origin`: its first byte, then
    // those of the rows that follow.
    return Walk(length, origin);
}

bool InverseTransform::Walk(std::uint32_t length, std::uint32_t start) {
    std::uint32_t* const entries = m_entries.get();
    // Segment starts: the chain's own start, and entries spread evenly.
    const int wanted =
        static_cast<int>(std::clamp<std::uint32_t>(length / kSegmentSpan, 1, kMaxSegments - 1));
    std::array<std::uint32_t, kMaxSegments> starts;
    int count = 0;
    starts[count++] = start;
    for (int j = 1; j < wanted; ++j)
        starts[count++] = static_cast<std::uint32_t>(std::uint64_t{length} * j / wanted);
    std::sort(starts.begin(), starts.begin() + count);
    count = static_cast<int>(std::unique(starts.begin(), starts.begin() + count) - starts.begin());
    m_segmentCount = count;
    for (int s = 0; s < count; ++s) {
        m_segments[s] = Segment{starts[s], kNone, -1, 0};
        entries[starts[s]] |= kMark;
    }
    m_segmentsStarted = 0;
    m_chunksUsed = 0;
    const int first = static_cast<int>(
        std::lower_bound(starts.begin(), starts.begin() + count, start) - starts.begin());

    Lane lanes[kLanes];
    int active = 0;
    while (active < kLanes && StartSegment(lanes[active]))
        ++active;

    // All lanes busy: as many steps as every lane's chunk has room for,
    // stopping early only at a mark; then one careful step each.
    while (active == kLanes) {
        std::size_t room = kChunk;
        std::uint32_t p[kLanes];
        std::uint8_t* o[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            room =
                std::min<std::size_t>(room, static_cast<std::size_t>(lanes[j].end - lanes[j].out));
            p[j] = lanes[j].position;
            o[j] = lanes[j].out;
        }
        std::size_t s = 0;
        for (; s < room; ++s) {
            std::uint32_t e[kLanes];
            std::uint32_t marks = 0;
            for (int j = 0; j < kLanes; ++j) {
                e[j] = entries[p[j]];
                marks |= e[j];
            }
            if (marks & kMark)
                break;
            for (int j = 0; j < kLanes; ++j) {
                o[j][s] = static_cast<std::uint8_t>(e[j]);
                p[j] = Next(e[j]);
            }
        }
        for (int j = 0; j < kLanes; ++j) {
            lanes[j].position = p[j];
            lanes[j].out = o[j] + s;
        }
        if (!StepEachLane(lanes, active))
            return false;
    }
    // The last segments, one step of each in turn.
    while (active > 0) {
        if (!StepEachLane(lanes, active))
            return false;
    }
    return Order(length, first);
}

// One step of each of the `active` lanes, with every check: a lane that meets
// a mark ends its segment and starts the next one not yet walked, or, with
// none left, leaves, the last lane taking its place; a lane whose chunk is
// full goes on in a new one. False when no chunk is left.
bool InverseTransform::StepEachLane(Lane* lanes, int& active) {
    const std::uint32_t* const entries = m_entries.get();
    for (int j = 0; j < active;) {
        Lane& lane = lanes[j];
        const std::uint32_t e = entries[lane.position];
        if (e & kMark) {
            EndSegment(lane, lane.position);
            if (!StartSegment(lane)) {
                lanes[j] = lanes[--active];
                continue;
            }
        } else {
            if (lane.out == lane.end && !NextChunk(lane))
                return false;
            *lane.out++ = static_cast<std::uint8_t>(e);
            lane.position = Next(e);
        }
        ++j;
    }
    return true;
}

// Gives `lane` the next segment not yet walked, and walks its first entry,
// the only marked one it meets before the next segment's.
bool InverseTransform::StartSegment(Lane& lane) {
    if (m_segmentsStarted == m_segmentCount || m_chunksUsed == kChunks)
        return false;
    lane.segment = m_segmentsStarted++;
    Segment& segment = m_segments[lane.segment];
    lane.chunk = static_cast<std::uint16_t>(m_chunksUsed++);
    segment.first = lane.chunk;
    lane.out = m_staged.get() + lane.chunk * kChunk;
    lane.end = lane.out + kChunk;
    const std::uint32_t e = m_entries[segment.start];
    *lane.out++ = static_cast<std::uint8_t>(e);
    lane.position = Next(e);
    return true;
}

// A full chunk: the lane goes on in a new one. False when none is left,
// which only a chain that does not close on itself in time can cause.
bool InverseTransform::NextChunk(Lane& lane) {
    if (m_chunksUsed == kChunks)
        return false;
    const auto chunk = static_cast<std::uint16_t>(m_chunksUsed++);
    m_chunkFill[lane.chunk] = static_cast<std::uint16_t>(kChunk);
    m_chunkNext[lane.chunk] = chunk;
    m_segments[lane.segment].length += kChunk;
    lane.chunk = chunk;
    lane.out = m_staged.get() + chunk * kChunk;
    lane.end = lane.out + kChunk;
    return true;
}

// The lane met the first entry of another segment at `at`.
void InverseTransform::EndSegment(Lane& lane, std::uint32_t at) {
    const auto fill = static_cast<std::uint16_t>(lane.out - (m_staged.get() + lane.chunk * kChunk));
    m_chunkFill[lane.chunk] = fill;
    m_chunkNext[lane.chunk] = kNone;
    Segment& segment = m_segments[lane.segment];
    segment.length += fill;
    const auto found = std::lower_bound(
        m_segments.begin(), m_segments.begin() + m_segmentCount, at,
        [](const Segment& s, std::uint32_t position) { return s.start < position; });
    segment.next = static_cast<std::int16_t>(found - m_segments.begin());
}

// Lists the chunks in the chain's order: the segments from the one that
// begins at the origin, each followed by the one whose first entry it met,
// until the chain is back at the origin. That is the whole block, or, when
// the block is one piece repeated (as a block of a single byte's runs is),
// the rows fall into several equal cycles and the chain is that piece, to be
// given again and again up to the block's length.
bool InverseTransform::Order(std::uint32_t length, int first) {
    std::array<bool, kMaxSegments> seen{};
    std::uint64_t total = 0;
    m_orderCount = 0;
    m_orderNext = 0;
    int s = first;
    do {
        if (s < 0 || s >= m_segmentCount || seen[s])
            return false;
        seen[s] = true;
        total += m_segments[s].length;
        for (std::uint16_t c = m_segments[s].first; c != kNone; c = m_chunkNext[c])
            m_order[m_orderCount++] = c;
        s = m_segments[s].next;
    } while (s != first);
    m_length = length;
    m_given = 0;
    return total != 0 && total <= length;
}

InverseTransform::Span InverseTransform::NextSpan() {
    if (m_given == m_length)
        return Span{nullptr, nullptr};
    if (m_orderNext == m_orderCount)
        m_orderNext = 0;
    const std::uint16_t chunk = m_order[m_orderNext++];
    const std::uint32_t size = std::min<std::uint32_t>(m_chunkFill[chunk], m_length - m_given);
    m_given += size;
    const std::uint8_t* begin = m_staged.get() + chunk * kChunk;
    return Span{begin, begin + size};
}

} // namespace bz2
