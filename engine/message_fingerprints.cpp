// SPDX-License-Identifier: MIT
#include "engine/message_fingerprints.h"

#include <new>
#include <utility>

namespace {

// An empty slot holds all zeros; the one hash that is all zeros is stored as
// another value, which merely lets two such rare hashes meet.
MessageFingerprints::Fingerprint Stored(MessageFingerprints::Fingerprint fingerprint) {
    if (fingerprint.low == 0 && fingerprint.high == 0)
        fingerprint.low = 1;
    return fingerprint;
}

} // namespace

MessageFingerprints::MessageFingerprints(std::size_t boundBytes)
    : m_boundBytes(boundBytes), m_slots(kFirstSlots) {}

bool MessageFingerprints::Add(Fingerprint fingerprint) {
    fingerprint = Stored(fingerprint);
    ++m_lookedUp;
    if (!m_noRoom && (m_count + 1) * 4 > m_slots.size() * 3 && !Grow())
        m_noRoom = true;
    if (m_noRoom) {
        if (Holds(fingerprint))
            return false;
        if (!m_full) {
            m_full = true;
            m_lookedUpBeforeFull = m_lookedUp - 1;
        }
        return true;
    }
    if (!Place(m_slots, fingerprint))
        return false;
    ++m_count;
    return true;
}

void MessageFingerprints::Prefetch(const Fingerprint& fingerprint) const {
    __builtin_prefetch(
        &m_slots[static_cast<std::size_t>(Stored(fingerprint).low) & (m_slots.size() - 1)]);
}

// The hash's own bits pick the slot; the table's size is a power of two.
bool MessageFingerprints::Place(Slots& slots, const Fingerprint& fingerprint) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(fingerprint.low) & mask;; i = (i + 1) & mask) {
        if (slots[i] == fingerprint)
            return false;
        if (slots[i] == Fingerprint{}) {
            slots[i] = fingerprint;
            return true;
        }
    }
}

bool MessageFingerprints::Holds(const Fingerprint& fingerprint) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(fingerprint.low) & mask;; i = (i + 1) & mask) {
        if (m_slots[i] == fingerprint)
            return true;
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
