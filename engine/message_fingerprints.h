// SPDX-License-Identifier: MIT
#pragma once

#include "engine/huge_page_allocator.h"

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
class MessageFingerprints {
public:
    struct Fingerprint {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        bool operator==(const Fingerprint&) const = default;
    };

    // Reserves room for the first messages at once, so that a run of a few
    // messages allocates nothing more while it writes.
    MessageFingerprints();

    static constexpr unsigned kSourceBits = 24;
    // The number kept for a source whose own number does not fit.
    static constexpr std::uint32_t kUnknownSource = (std::uint32_t{1} << kSourceBits) - 1;

    // Adds `fingerprint`, of a message of the source numbered `source`; false
    // when it was there already, and then `firstSource` (when not null)
    // receives the number of the source it was first seen in. May raise
    // std::bad_alloc when the table must grow.
    bool Add(Fingerprint fingerprint, std::uint32_t source = 0,
             std::uint32_t* firstSource = nullptr);
    // Asks the processor to fetch the slot where Add will look for
    // `fingerprint` first. The table is far larger than the cache once it
    // holds many messages, and a few fetches under way at once cost little
    // more than one.
    void Prefetch(const Fingerprint& fingerprint) const;
    std::size_t size() const { return m_count; }

private:
    static constexpr std::size_t kFirstSlots = 1024;
    using Slots = std::vector<Fingerprint, HugePageAllocator<Fingerprint>>;

    void Grow();
    bool Place(Slots& slots, const Fingerprint& fingerprint, std::uint32_t* firstSource = nullptr);

    Slots m_slots;
    std::size_t m_count = 0;
};
