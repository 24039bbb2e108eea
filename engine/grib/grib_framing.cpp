// SPDX-License-Identifier: MIT
#include "engine/grib/grib_framing.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kMagic[4] = {'G', 'R', 'I', 'B'};
constexpr unsigned char kEndMarker[4] = {'7', '7', '7', '7'};
constexpr std::size_t kEdition2Head = 16;
constexpr std::size_t kEndOctets = 4;
// A large edition-1 message counts its length in units of 120 octets.
constexpr std::uint64_t kLargeFlag = 0x800000;
constexpr std::uint64_t kLargeUnit = 120;
constexpr std::size_t kSearchPiece = 64 * 1024;

std::uint64_t BigEndian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Reads the 3-octet length of the section at `offset`; none when the file
// ends before it.
std::optional<std::uint64_t> SectionLength(ByteReader& reader, std::uint64_t offset,
                                           std::uint64_t fileSize) {
    unsigned char octets[3];
    if (offset >= fileSize || fileSize - offset < sizeof octets ||
        reader.ReadAt(offset, octets, sizeof octets) != sizeof octets)
        return std::nullopt;
    return BigEndian(octets, sizeof octets);
}

// The length of an edition-1 message whose 24-bit length has its top bit
// set. Encoders of messages beyond 8 MB write the length in units of 120
// octets and put the rounding into the length of section 4, which is then
// below 120: the message is that many octets shorter, plus the 4 of the end
// section. Otherwise the 24 bits are the plain length. Sections 2 and 3 are
// there when the flags in octet 8 of section 1 say so.
std::uint64_t LargeEdition1Length(ByteReader& reader, std::uint64_t offset, std::uint64_t fileSize,
                                  const unsigned char* head, std::size_t headCount,
                                  std::uint64_t length) {
    if (headCount < kEdition2Head)
        return length;
    const unsigned char flags = head[15];
    std::uint64_t position = kEditionOctets + BigEndian(head + 8, 3);
    for (const unsigned char present : {0x80, 0x40}) {
        if ((flags & present) == 0)
            continue;
        const auto section = SectionLength(reader, offset + position, fileSize);
        if (!section)
            return length;
        position += *section;
    }
    const auto section4 = SectionLength(reader, offset + position, fileSize);
    if (!section4 || *section4 >= kLargeUnit)
        return length;
    const std::uint64_t rounded = (length & (kLargeFlag - 1)) * kLargeUnit;
    // A rounding larger than the message leaves no message: damaged.
    return rounded + kEndOctets < *section4 ? 0 : rounded + kEndOctets - *section4;
}

// Serves reads within the chunk at hand from memory, and the rest from the file.
class ChunkReader : public ByteReader {
public:
    ChunkReader(ByteReader& file, std::uint64_t base, const unsigned char* bytes, std::size_t count)
        : m_file(file), m_base(base), m_bytes(bytes), m_count(count) {}

    std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count) override {
        if (offset >= m_base && offset - m_base <= m_count &&
            count <= m_count - (offset - m_base)) {
            std::memcpy(buffer, m_bytes + (offset - m_base), count);
            return count;
        }
        return m_file.ReadAt(offset, buffer, count);
    }

private:
    ByteReader& m_file;
    std::uint64_t m_base;
    const unsigned char* m_bytes;
    std::size_t m_count;
};

} // namespace

bool StartsMessage(const unsigned char* bytes) {
    return std::memcmp(bytes, kMagic, sizeof kMagic) == 0 && (bytes[7] == 1 || bytes[7] == 2);
}

Frame ExamineFrame(ByteReader& reader, std::uint64_t offset, std::uint64_t fileSize) {
    if (offset >= fileSize)
        return {};
    const std::uint64_t room = fileSize - offset;
    unsigned char head[kEdition2Head];
    const std::size_t headCount = reader.ReadAt(
        offset, head, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof head)));
    if (headCount < kEditionOctets || !StartsMessage(head))
        return {};

    std::uint64_t length = 0;
    std::uint64_t shortest = 0;
    if (head[7] == 2) {
        if (headCount < kEdition2Head)
            return {Frame::runsPastEnd};
        length = BigEndian(head + 8, 8);
        shortest = kEdition2Head + kEndOctets;
    } else {
        length = BigEndian(head + 4, 3);
        if (length & kLargeFlag)
            length = LargeEdition1Length(reader, offset, fileSize, head, headCount, length);
        shortest = kEditionOctets + kEndOctets;
    }
    if (length < shortest)
        return {Frame::damaged};
    if (length > room)
        return {Frame::runsPastEnd};
    unsigned char tail[kEndOctets];
    if (reader.ReadAt(offset + length - kEndOctets, tail, sizeof tail) != sizeof tail ||
        std::memcmp(tail, kEndMarker, sizeof tail) != 0)
        return {Frame::damaged};
    return {Frame::complete, length};
}

std::optional<std::uint64_t> FindMessageStart(ByteReader& reader, std::uint64_t from,
                                              std::uint64_t to, std::uint64_t fileSize) {
    // A start needs its first kEditionOctets octets within the file.
    if (fileSize < kEditionOctets)
        return std::nullopt;
    const std::uint64_t limit = std::min(to, fileSize - kEditionOctets + 1);
    unsigned char piece[kSearchPiece + kEditionOctets - 1];
    for (std::uint64_t at = from; at < limit; at += kSearchPiece) {
        const std::size_t starts =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSearchPiece, limit - at));
        const std::size_t wanted = starts + kEditionOctets - 1;
        const std::size_t got = reader.ReadAt(at, piece, wanted);
        if (got < wanted)
            return std::nullopt; // the file is shorter than it was
        for (std::size_t i = 0; i < starts; ++i) {
            const void* g = std::memchr(piece + i, 'G', starts - i);
            if (g == nullptr)
                break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(g) - piece);
            if (StartsMessage(piece + i))
                return at + i;
        }
    }
    return std::nullopt;
}

GribWalk::GribWalk(ByteReader& file, std::uint64_t fileSize, WalkSink& sink)
    : m_file(file), m_fileSize(fileSize), m_sink(sink), m_keptEnd(fileSize) {}

std::size_t GribWalk::Feed(const unsigned char* bytes, std::size_t count) {
    const std::uint64_t base = m_position;
    const std::uint64_t end = base + count;
    m_position = end;
    if (base >= m_keptEnd)
        return 0;
    ChunkReader reader(m_file, base, bytes, count);
    std::uint64_t next = base; // the first byte of the chunk not yet given to a message
    while (!CutShort()) {
        if (m_inMessage) {
            if (next >= end)
                break;
            const std::uint64_t stop = std::min(end, m_messageEnd);
            m_sink.MessageBytes(bytes + (next - base), static_cast<std::size_t>(stop - next));
            next = stop;
            if (next == m_messageEnd) {
                m_inMessage = false;
                m_unsettledFrom.reset();
                m_unsettledDamage = 0;
                m_sink.MessageEnded();
            }
            continue;
        }
        const auto candidate = NextCandidate(reader, bytes, base, end);
        if (!candidate) {
            m_scanFrom = std::max(m_scanFrom, end);
            break;
        }
        const std::uint64_t at = *candidate;
        if (!m_unsettledFrom)
            m_unsettledFrom = at;
        const Frame frame = ExamineFrame(reader, at, m_fileSize);
        if (frame.kind == Frame::none) {
            m_scanFrom = at + 1;
            continue;
        }
        if (!m_firstMessage)
            m_firstMessage = at;
        if (frame.kind == Frame::complete) {
            m_inMessage = true;
            m_messageEnd = at + frame.length;
            m_scanFrom = m_messageEnd;
            next = at;
            m_sink.MessageBegins(at, frame.length);
            continue;
        }
        // A message that runs past the end is the last one, cut short,
        // unless another message starts after its "GRIB".
        const bool last = frame.kind == Frame::runsPastEnd &&
                          !FindMessageStart(reader, at + sizeof kMagic, m_fileSize, m_fileSize);
        if (last) {
            m_keptEnd = at;
            break;
        }
        m_sink.DamagedMessage(at);
        ++m_unsettledDamage;
        m_scanFrom = at + sizeof kMagic;
    }
    return static_cast<std::size_t>(std::min(end, m_keptEnd) - base);
}

std::uint64_t GribWalk::SourceEnded() {
    const std::uint64_t end = m_unsettledFrom.value_or(m_position);
    const std::uint64_t leftOutDamage = end < m_keptEnd ? m_unsettledDamage : 0;
    m_keptEnd = std::min(m_keptEnd, end);
    m_inMessage = false;
    m_unsettledDamage = 0;
    return leftOutDamage;
}

// The next offset at or after the search position, within the chunk that
// begins at `base`, where "GRIB" stands; its last octets may lie beyond the
// chunk, and are then read from the file.
std::optional<std::uint64_t> GribWalk::NextCandidate(ByteReader& reader, const unsigned char* bytes,
                                                     std::uint64_t base, std::uint64_t end) const {
    const std::size_t count = static_cast<std::size_t>(end - base);
    for (std::size_t i = static_cast<std::size_t>(std::max(m_scanFrom, base) - base); i < count;
         ++i) {
        const void* g = std::memchr(bytes + i, 'G', count - i);
        if (g == nullptr)
            return std::nullopt;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(g) - bytes);
        if (count - i >= sizeof kMagic) {
            if (std::memcmp(bytes + i, kMagic, sizeof kMagic) == 0)
                return base + i;
            continue;
        }
        unsigned char magic[sizeof kMagic];
        if (base + i < m_fileSize && m_fileSize - (base + i) >= sizeof magic &&
            reader.ReadAt(base + i, magic, sizeof magic) == sizeof magic &&
            std::memcmp(magic, kMagic, sizeof magic) == 0)
            return base + i;
    }
    return std::nullopt;
}
