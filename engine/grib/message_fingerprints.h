// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/huge_page_allocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The messages joined so far in a run, each known by a 128-bit hash of its
// bytes, so a message that is byte for byte the same as an earlier one is
// recognised without keeping or reading again any message. Each also keeps
// the number of the source it was first seen in, in the top kSourceBits of
// the hash, in place of those bits: the 104 bits left keep apart far more
// messages than any run joins. Open addressing in
// one table of 16-byte slots, never more than three quarters full: between 21
// and 43 bytes a message. A table of megabytes lies in huge pages where the
// system allows, as each lookup lands on a page of its own.
//
// The table has a bound: the bytes it holds, counted while it grows with the
// smaller table it leaves (the two are held at once), stay within it. Once
// the table could only grow past its bound, or memory for the larger table
// runs out, it is full: the messages after that are still compared with
// those it holds, but are no longer remembered themselves, so a later copy of
// one of them is not recognised.
class MessageFingerprints {
public:
    // 64 MiB: a table of 32 MiB, about 1.5 million messages, and the 16 MiB
    // one it grew from.
    static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;

    struct Fingerprint {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        bool operator==(const Fingerprint&) const = default;
    };

    // Reserves room for the first messages at once, so that a run of a few
    // messages allocates nothing more while it writes.
    // May raise std::bad_alloc. A bound smaller than the first table's size
    // leaves it that size.
    explicit MessageFingerprints(std::size_t boundBytes = kDefaultBound);

    static constexpr unsigned kSourceBits = 24;
    // The number kept for a source whose own number does not fit.
    static constexpr std::uint32_t kUnknownSource = (std::uint32_t{1} << kSourceBits) - 1;

    // Adds `fingerprint`, of a message of the source numbered `source`; false
    // when it was there already, and then `firstSource` (when not null)
    // receives the number of the source it was first seen in. Once the table
    // is full, a fingerprint not there is not added, and true is returned.
    bool Add(Fingerprint fingerprint, std::uint32_t source = 0,
             std::uint32_t* firstSource = nullptr);
    // Asks the processor to fetch the slot where Add will look for
    // `fingerprint` first. The table is far larger than the cache once it
    // holds many messages, and a few fetches under way at once cost little
    // more than one.
    void Prefetch(const Fingerprint& fingerprint) const;
    // The fingerprints held.
    std::size_t size() const { return m_count; }
    // Whether a fingerprint was left out for want of room.
    bool Full() const { return m_full; }
    // How many fingerprints were added or found before the first one left
    // out: the messages whose repeats are all recognised.
    std::uint64_t LookedUpBeforeFull() const { return m_lookedUpBeforeFull; }

private:
    static constexpr std::size_t kFirstSlots = 1024;
    using Slots = std::vector<Fingerprint, HugePageAllocator<Fingerprint>>;

    // False when the table may not or cannot grow.
    bool Grow();
    bool Place(Slots& slots, const Fingerprint& fingerprint, std::uint32_t* firstSource = nullptr);
    // Whether `fingerprint` is held.
    bool Holds(const Fingerprint& fingerprint, std::uint32_t* firstSource) const;

    const std::size_t m_boundBytes;
    Slots m_slots;
    std::size_t m_count = 0;
    bool m_noRoom = false; // the table may not grow any more
    bool m_full = false;   // a fingerprint was left out
    std::uint64_t m_lookedUp = 0;
    std::uint64_t m_lookedUpBeforeFull = 0;
};
