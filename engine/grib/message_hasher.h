// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/grib_framing.h"
#include "engine/grib/join_report.h"
#include "engine/grib/message_fingerprints.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

// Hashes the messages of one source as the walk finds them in the chunk at
// hand, on the run's thread, while the chunk is still in the processor's
// cache: the data is read once, and hashing it there costs less than handing
// it to another thread would (waking a thread on another core costs more than
// hashing a chunk). A message that spans chunks is hashed piece by piece, to
// the hash it would have in one piece.
//
// Counts each complete message into `findings.messages`, and into
// `findings.repeated` when `fingerprints` knew it already, noting which
// sources hold the first copies (`findings.number` is the source's own);
// damaged messages into `findings.damaged` and, for the first few,
// `findings.damagedAt`.
// The count of repeated messages is complete once Finish has returned.
class MessageHasher : public WalkSink {
public:
    MessageHasher(SourceFindings& findings, MessageFingerprints& fingerprints);
    ~MessageHasher() override;
    MessageHasher(const MessageHasher&) = delete;
    MessageHasher& operator=(const MessageHasher&) = delete;

    void MessageBegins(std::uint64_t offset, std::uint64_t length) override;
    void MessageBytes(const unsigned char* bytes, std::size_t count) override;
    // Raises std::bad_alloc when the fingerprints cannot grow.
    void MessageEnded() override;
    void DamagedMessage(std::uint64_t offset) override;

    // Looks up the messages hashed and not yet looked up, and counts those
    // known already; to be called once the source's last chunk was fed.
    // Raises std::bad_alloc when the fingerprints cannot grow.
    void Finish();

private:
    // Fingerprints are looked up a few at a time, their slots fetched while
    // the next messages are hashed.
    static constexpr std::size_t kPendingLookups = 16;

    void LookUpPending();
    void NoteFirstCopy(std::uint32_t source);

    SourceFindings& m_findings;
    MessageFingerprints& m_fingerprints;
    struct State;
    std::unique_ptr<State> m_state; // the hash of the message at hand
    std::array<MessageFingerprints::Fingerprint, kPendingLookups> m_pending;
    std::size_t m_pendingCount = 0;
    std::unordered_set<std::uint32_t> m_firstCopySources; // bounded by the run's sources
};
