// SPDX-License-Identifier: MIT
#include "engine/message_hasher.h"

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain object
#include <xxhash.h>

struct MessageHasher::State {
    std::uint64_t length = 0; // of the message at hand
    bool streaming = false;   // its bytes come in more than one piece
    XXH128_hash_t whole{};    // its hash, when it came in one piece
    XXH3_state_t pieces;
};

MessageHasher::MessageHasher(SourceFindings& findings, MessageFingerprints& fingerprints)
    : m_findings(findings), m_fingerprints(fingerprints), m_state(std::make_unique<State>()) {}

MessageHasher::~MessageHasher() = default;

void MessageHasher::MessageBegins(std::uint64_t, std::uint64_t length) {
    m_state->length = length;
    m_state->streaming = false;
}

void MessageHasher::MessageBytes(const unsigned char* bytes, std::size_t count) {
    // The length seeds the hash, so messages of other lengths never meet.
    // The one-call hash and the piecewise one give the same value.
    State& state = *m_state;
    if (!state.streaming && count == state.length) {
        state.whole = XXH3_128bits_withSeed(bytes, count, state.length);
        return;
    }
    if (!state.streaming) {
        XXH3_128bits_reset_withSeed(&state.pieces, state.length);
        state.streaming = true;
    }
    XXH3_128bits_update(&state.pieces, bytes, count);
}

void MessageHasher::MessageEnded() {
    const XXH128_hash_t hash =
        m_state->streaming ? XXH3_128bits_digest(&m_state->pieces) : m_state->whole;
    ++m_findings.messages;
    if (!m_fingerprints.Add({hash.low64, hash.high64}))
        ++m_findings.repeated;
}

void MessageHasher::DamagedMessage(std::uint64_t offset) {
    if (m_findings.damagedAt.size() < SourceFindings::kLocatedDamage)
        m_findings.damagedAt.push_back(offset);
    ++m_findings.damaged;
}
