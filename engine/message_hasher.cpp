// SPDX-License-Identifier: MIT
#include "engine/message_hasher.h"

#include <memory>
#include <system_error>
#include <utility>

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain object
#include <xxhash.h>

struct MessageHasher::State {
    XXH3_state_t hash;
};

MessageHasher::MessageHasher(SourceFindings& findings, MessageFingerprints& fingerprints,
                             std::size_t batchSize)
    : m_findings(findings), m_fingerprints(fingerprints) {
    // A message takes at least 12 bytes and gives three pieces, and one more
    // for each boundary between chunks it crosses; a chunk is larger than 12
    // bytes, so a batch holds at most this many pieces. Reserved now, the
    // copy allocates nothing.
    const std::size_t most = 4 * (batchSize / 12 + 2);
    auto state = std::make_unique<State>();
    m_filling.reserve(most);
    m_handed.reserve(most);
    try {
        m_worker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // Hashed on the run's thread instead.
    }
    m_hashState = state.release();
}

MessageHasher::~MessageHasher() {
    if (m_worker.joinable()) {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    delete m_hashState;
}

void MessageHasher::MessageBegins(std::uint64_t, std::uint64_t length) {
    m_filling.push_back({nullptr, length, false});
}

void MessageHasher::MessageBytes(const unsigned char* bytes, std::size_t count) {
    m_filling.push_back({bytes, count, false});
}

void MessageHasher::MessageEnded() {
    m_filling.push_back({nullptr, 0, true});
}

void MessageHasher::DamagedMessage(std::uint64_t offset) {
    if (m_findings.damagedAt.size() < SourceFindings::kLocatedDamage)
        m_findings.damagedAt.push_back(offset);
    ++m_findings.damaged;
}

void MessageHasher::HandOver() {
    if (!m_worker.joinable()) {
        Hash(m_filling);
        m_filling.clear();
        return;
    }
    {
        std::unique_lock guard(m_lock);
        WaitIdle(guard);
        std::swap(m_filling, m_handed);
        m_busy = true;
    }
    m_changed.notify_all();
    m_filling.clear();
}

void MessageHasher::Finish() {
    if (!m_worker.joinable())
        return;
    std::unique_lock guard(m_lock);
    WaitIdle(guard);
}

void MessageHasher::WaitIdle(std::unique_lock<std::mutex>& guard) {
    m_changed.wait(guard, [this] { return !m_busy; });
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void MessageHasher::Hash(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
        if (piece.bytes != nullptr) {
            XXH3_128bits_update(&m_hashState->hash, piece.bytes,
                                static_cast<std::size_t>(piece.count));
        } else if (!piece.ends) {
            // The length seeds the hash, so messages of other lengths never meet.
            XXH3_128bits_reset_withSeed(&m_hashState->hash, piece.count);
        } else {
            const XXH128_hash_t hash = XXH3_128bits_digest(&m_hashState->hash);
            ++m_findings.messages;
            if (!m_fingerprints.Add({hash.low64, hash.high64}))
                ++m_findings.repeated;
        }
    }
}

void MessageHasher::Work() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_busy || m_stop; });
        if (m_stop)
            return;
        guard.unlock();
        std::exception_ptr failure;
        try {
            Hash(m_handed);
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        m_failure = failure;
        m_busy = false;
        m_changed.notify_all();
    }
}
