// SPDX-License-Identifier: MIT
#include "engine/grib/message_hasher.h"

#include <algorithm>

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain object
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's builds for the processor's widest vector unit, chosen when
// first called: nearly twice the speed of the baseline build on a processor
// with AVX2, and the same hashes.
#include <xxh_x86dispatch.h>
#endif

// The hash of the message at hand, fed piece by piece even when the message
// lies whole in one chunk: in the middle of a join the streaming form hashes
// a message of a few KiB faster than the one-call form does, and it needs no
// seed, since XXH3 mixes the length of what it hashed into the result.
struct MessageHasher::State {
    XXH3_state_t hash;
};

MessageHasher::MessageHasher(SourceFindings& findings, MessageFingerprints& fingerprints)
    : m_findings(findings), m_fingerprints(fingerprints), m_state(std::make_unique<State>()) {}

MessageHasher::~MessageHasher() = default;

void MessageHasher::MessageBegins(std::uint64_t, std::uint64_t) {
    XXH3_128bits_reset(&m_state->hash);
}

void MessageHasher::MessageBytes(const unsigned char* bytes, std::size_t count) {
    XXH3_128bits_update(&m_state->hash, bytes, count);
}

void MessageHasher::MessageEnded() {
    const XXH128_hash_t hash = XXH3_128bits_digest(&m_state->hash);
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
    const auto source = static_cast<std::uint32_t>(
        std::min<std::size_t>(m_findings.number, MessageFingerprints::kUnknownSource));
    for (std::size_t i = 0; i < m_pendingCount; ++i) {
        std::uint32_t firstSource = 0;
        if (!m_fingerprints.Add(m_pending[i], source, &firstSource)) {
            ++m_findings.repeated;
            NoteFirstCopy(firstSource);
        }
    }
    m_pendingCount = 0;
}

// A source whose number the fingerprints could not keep is named nowhere.
void MessageHasher::NoteFirstCopy(std::uint32_t source) {
    if (source == MessageFingerprints::kUnknownSource || !m_firstCopySources.insert(source).second)
        return;
    m_findings.firstCopySources = m_firstCopySources.size();
    if (!m_findings.firstCopySource || source < *m_findings.firstCopySource)
        m_findings.firstCopySource = source;
}

void MessageHasher::DamagedMessage(std::uint64_t offset) {
    if (m_findings.damagedAt.size() < SourceFindings::kLocatedDamage)
        m_findings.damagedAt.push_back(offset);
    ++m_findings.damaged;
}
