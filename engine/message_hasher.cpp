// SPDX-License-Identifier: MIT
#include "engine/message_hasher.h"

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain object
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's builds for the processor's widest vector unit, chosen when
// first called: nearly twice the speed of the baseline build on a processor
// with AVX2, and the same hashes.
#include <xxh_x86dispatch.h>
#endif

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
    const MessageFingerprints::Fingerprint fingerprint{hash.low64, hash.high64};
    m_fingerprints.Prefetch(fingerprint);
    m_pending[m_pendingCount++] = fingerprint;
    if (m_pendingCount == m_pending.size())
        LookUpPending();
}

void MessageHasher::Finish() {
    LookUpPending();
}

void MessageHasher::LookUpPending() {
    for (std::size_t i = 0; i < m_pendingCount; ++i) {
        if (!m_fingerprints.Add(m_pending[i]))
            ++m_findings.repeated;
    }
    m_pendingCount = 0;
}

void MessageHasher::DamagedMessage(std::uint64_t offset) {
    if (m_findings.damagedAt.size() < SourceFindings::kLocatedDamage)
        m_findings.damagedAt.push_back(offset);
    ++m_findings.damaged;
}
