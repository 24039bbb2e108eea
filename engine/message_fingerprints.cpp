// SPDX-License-Identifier: MIT
#include "engine/message_fingerprints.h"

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

MessageFingerprints::MessageFingerprints() : m_slots(kFirstSlots) {}

bool MessageFingerprints::Add(Fingerprint fingerprint) {
    fingerprint = Stored(fingerprint);
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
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

void MessageFingerprints::Grow() {
    Slots larger(m_slots.size() * 2);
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
}
