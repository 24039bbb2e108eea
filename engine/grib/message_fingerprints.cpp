// SPDX-License-Identifier: MIT
#include "engine/grib/message_fingerprints.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

using Fingerprint = MessageFingerprints::Fingerprint;

constexpr unsigned kSourceShift = 64 - MessageFingerprints::kSourceBits;
// The bits of `high` that belong to the hash.
constexpr std::uint64_t kHashBits = (std::uint64_t{1} << kSourceShift) - 1;

// An empty slot holds all zeros; the one hash that is all zeros is stored as
// another value, which merely lets two such rare hashes meet. Whatever the
// source, a stored fingerprint is never all zeros.
Fingerprint Stored(Fingerprint fingerprint, std::uint32_t source = 0) {
    fingerprint.high &= kHashBits;
    if (fingerprint.low == 0 && fingerprint.high == 0)
        fingerprint.low = 1;
    const std::uint64_t number = std::min(source, MessageFingerprints::kUnknownSource);
    fingerprint.high |= number << kSourceShift;
    return fingerprint;
}

bool SameHash(const Fingerprint& a, const Fingerprint& b) {
    return a.low == b.low && ((a.high ^ b.high) & kHashBits) == 0;
}

} // namespace

MessageFingerprints::MessageFingerprints(std::size_t boundBytes)
    : m_boundBytes(boundBytes), m_slots(kFirstSlots) {}

bool MessageFingerprints::Add(Fingerprint fingerprint, std::uint32_t source,
                              std::uint32_t* firstSource) {
    fingerprint = Stored(fingerprint, source);
    ++m_lookedUp;
    if (!m_noRoom && (m_count + 1) * 4 > m_slots.size() * 3 && !Grow())
        m_noRoom = true;
    if (m_noRoom) {
        if (Holds(fingerprint, firstSource))
            return false;
        if (!m_full) {
            m_full = true;
            m_lookedUpBeforeFull = m_lookedUp - 1;
        }
        return true;
    }
    if (!Place(m_slots, fingerprint, firstSource))
        return false;
    ++m_count;
    return true;
}

void MessageFingerprints::Prefetch(const Fingerprint& fingerprint) const {
    __builtin_prefetch(
        &m_slots[static_cast<std::size_t>(Stored(fingerprint).low) & (m_slots.size() - 1)]);
}

// The hash's own bits pick the slot; the table's size is a power of two.
bool MessageFingerprints::Place(Slots& slots, const Fingerprint& fingerprint,
                                std::uint32_t* firstSource) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(fingerprint.low) & mask;; i = (i + 1) & mask) {
        if (SameHash(slots[i], fingerprint)) {
            if (firstSource)
                *firstSource = static_cast<std::uint32_t>(slots[i].high >> kSourceShift);
            return false;
        }
        if (slots[i] == Fingerprint{}) {
            slots[i] = fingerprint;
            return true;
        }
    }
}

bool MessageFingerprints::Holds(const Fingerprint& fingerprint, std::uint32_t* firstSource) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(fingerprint.low) & mask;; i = (i + 1) & mask) {
        if (SameHash(m_slots[i], fingerprint)) {
            if (firstSource)
                *firstSource = static_cast<std::uint32_t>(m_slots[i].high >> kSourceShift);
            return true;
        }
        if (m_slots[i] == Fingerprint{})
            return false;
    }
}

bool MessageFingerprints::Grow() {
    const std::size_t bytes = m_slots.size() * sizeof(Fingerprint);
    if (bytes * 3 > m_boundBytes)
        return false; // this table and one twice its size would pass the bound
    Slots larger;
    try {
        larger = Slots(m_slots.size() * 2);
    } catch (const std::bad_alloc&) {
        return false; // the table stays as it is, and the run goes on
    }
    // Each fingerprint lands in a slot of its own choosing, far from the
    // last: the slots of those a few places on are fetched ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t mask = larger.size() - 1;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (i + kAhead < m_slots.size())
            __builtin_prefetch(&larger[static_cast<std::size_t>(m_slots[i + kAhead].low) & mask]);
        if (!(m_slots[i] == Fingerprint{}))
            Place(larger, m_slots[i]);
    }
    m_slots = std::move(larger);
    return true;
}
