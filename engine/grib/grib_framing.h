// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Framing of GRIB messages, without decoding them: "GRIB", the edition in
// octet 8, the total length (octets 5-7 in edition 1, 9-16 in edition 2) and
// "7777" as the last four octets. Only editions 1 and 2 are messages; "GRIB"
// followed by any other edition octet is ordinary data.
//
// The input is hostile: every length is checked against what the file holds
// before anything is read at the place it names, and a length that makes no
// sense is an ordinary result ("damaged"), never an error.

// Reads the bytes of the file being walked at any offset.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Copies up to `count` bytes at `offset` into `buffer` and returns how
    // many; fewer only where the file ends. May raise (a read error).
    virtual std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t count) = 0;
};

// What begins at an offset of a file.
struct Frame {
    enum Kind {
        none,        // no message: not "GRIB", or an edition other than 1 and 2
        complete,    // a message of `length` octets that ends in "7777"
        damaged,     // a message whose end marker is not where its length says
        runsPastEnd, // a message whose length (or head) reaches beyond the file
    };
    Kind kind = none;
    std::uint64_t length = 0; // for complete: the message's length
};

// The octets before anything of a message can be told: "GRIB", the length
// and the edition of edition 1.
inline constexpr std::size_t kEditionOctets = 8;

// True when `bytes` (at least kEditionOctets of them) start a message: "GRIB"
// and edition 1 or 2.
bool StartsMessage(const unsigned char* bytes);

// Examines the message that may begin at `offset` of a file of `fileSize`
// bytes. Reads the head there and the four octets where its end marker must
// be; for a large edition-1 message also its section lengths.
Frame ExamineFrame(ByteReader& reader, std::uint64_t offset, std::uint64_t fileSize);

// The first offset in [from, to) at which a message starts (StartsMessage),
// or none. Reads the file from `from` up to `to` plus the octets a start
// needs, in small pieces.
std::optional<std::uint64_t> FindMessageStart(ByteReader& reader, std::uint64_t from,
                                              std::uint64_t to, std::uint64_t fileSize);

// Told by the walk what it finds, in file order.
class WalkSink {
public:
    virtual ~WalkSink() = default;
    // A complete message of `length` octets begins at `offset`; its bytes
    // follow through MessageBytes, then MessageEnded.
    virtual void MessageBegins(std::uint64_t offset, std::uint64_t length) = 0;
    virtual void MessageBytes(const unsigned char* bytes, std::size_t count) = 0;
    virtual void MessageEnded() = 0;
    // A damaged message begins at `offset`; its bytes are kept as they are.
    virtual void DamagedMessage(std::uint64_t offset) = 0;
};

// Walks a file of known size as its bytes stream past, chunk after chunk,
// telling a sink of every message and finding where a cut-short last message
// begins. It reads ahead through the file reader only for a message's head
// and end marker when they lie beyond the chunk at hand, and, when a message
// runs past the end of the file, for any later message start.
//
// Bytes before, between and after messages are kept. A message that runs past
// the end is damaged when another message starts after its "GRIB"; when none
// does, it is the last message, cut short, and it and everything after it are
// left out.
class GribWalk {
public:
    GribWalk(ByteReader& file, std::uint64_t fileSize, WalkSink& sink);

    // Takes the next `count` bytes of the file (following those given before)
    // and returns how many of them are kept; fewer than `count` only once the
    // cut-short message is found, after which nothing more is kept.
    std::size_t Feed(const unsigned char* bytes, std::size_t count);

    // Where the first message (complete, damaged or cut short) begins, once
    // one was found.
    std::optional<std::uint64_t> FirstMessage() const { return m_firstMessage; }
    // The number of bytes of the file that are kept: the file's size, or the
    // offset of the cut-short last message once it is found.
    std::uint64_t KeptEnd() const { return m_keptEnd; }
    bool CutShort() const { return m_keptEnd < m_fileSize; }

    // The file ended before the size it had when opened (it shrank while it
    // was read): the bytes given to Feed are all there is, and reads ahead
    // that came back short may have made a message look damaged. Leaves out
    // the message the file's end cut, as a cut-short last message is: from
    // the first "GRIB" after the last message read whole (the message being
    // read, or a damaged one) to the end; with none, everything given is
    // kept. Returns how many of the damaged messages found lie there, now
    // left out. Nothing more is kept after it.
    std::uint64_t SourceEnded();
    // The bytes given to Feed so far.
    std::uint64_t Position() const { return m_position; }

private:
    std::optional<std::uint64_t> NextCandidate(ByteReader& reader, const unsigned char* bytes,
                                               std::uint64_t base, std::uint64_t end) const;

    ByteReader& m_file;
    const std::uint64_t m_fileSize;
    WalkSink& m_sink;
    std::uint64_t m_position = 0;   // the offset of the next byte to come
    std::uint64_t m_scanFrom = 0;   // where the search for the next message goes on
    std::uint64_t m_messageEnd = 0; // the end of the complete message being streamed
    bool m_inMessage = false;
    std::uint64_t m_keptEnd;
    // The first "GRIB" since the last message read whole, and the damaged
    // messages found since then.
    std::optional<std::uint64_t> m_unsettledFrom;
    std::uint64_t m_unsettledDamage = 0;
    std::optional<std::uint64_t> m_firstMessage;
};
