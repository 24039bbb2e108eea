// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib_framing.h"
#include "engine/join_report.h"
#include "engine/message_fingerprints.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Hashes the messages of one source as they stream through the append, on a
// thread of its own, so the hash costs the copy no time where a second core
// is free: the run's thread hands over what the walk found in a batch of
// chunks and goes on writing them and reading the next batch meanwhile. When
// no thread can be started, the messages are hashed on the run's thread.
//
// Counts each complete message into `findings.messages`, and into
// `findings.repeated` when `fingerprints` knew it already; those two fields
// and `fingerprints` belong to the hasher until Finish (or destruction) has
// returned.
class MessageHasher : public WalkSink {
public:
    // Room for the most pieces of messages one batch of `batchSize` bytes
    // can hold.
    MessageHasher(SourceFindings& findings, MessageFingerprints& fingerprints,
                  std::size_t batchSize);
    // Stops the thread; what was handed over and not yet hashed is dropped.
    ~MessageHasher() override;
    MessageHasher(const MessageHasher&) = delete;
    MessageHasher& operator=(const MessageHasher&) = delete;

    // The walk's findings in the batch at hand. The bytes stay where they
    // are until the batch after the next one is handed over.
    void MessageBegins(std::uint64_t offset, std::uint64_t length) override;
    void MessageBytes(const unsigned char* bytes, std::size_t count) override;
    void MessageEnded() override;
    void DamagedMessage(std::uint64_t offset) override;

    // Hands over the batch's pieces once the hashing of the batch before has
    // ended, and raises what that hashing raised (std::bad_alloc).
    void HandOver();
    // Waits until every piece handed over is hashed; raises like HandOver.
    void Finish();

private:
    struct Piece {
        const unsigned char* bytes; // null: a message begins (count: its length) or ends
        std::uint64_t count;
        bool ends;
    };

    void Hash(const std::vector<Piece>& pieces);
    void Work();
    void WaitIdle(std::unique_lock<std::mutex>& guard);

    SourceFindings& m_findings;
    MessageFingerprints& m_fingerprints;
    struct State;
    State* m_hashState;           // the hash of the message being hashed, owned
    std::vector<Piece> m_filling; // the run's thread's only

    std::mutex m_lock; // guards every field below
    std::condition_variable m_changed;
    std::vector<Piece> m_handed; // the worker's while m_busy
    bool m_busy = false;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_worker; // not joinable when hashing on the run's thread
};
