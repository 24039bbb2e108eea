// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that decode independent pieces of a compressed source (zstd
// frames, for one) from memory to memory, while the thread that owns the pool
// takes the expansions in the order the pieces were submitted.
//
// The workers touch nothing but the pool and the decode function they were
// given: no system call of the run, no observer. An expansion is handed over
// in chunks, and a worker waits while kChunksPerJob of its chunks are not
// taken yet, so a piece that expands to a great deal is never held whole.
// Only the owner calls the public methods.
class OrderedPool {
public:
    static constexpr std::size_t kChunksPerJob = 2;

    enum class Result {
        chunk,       // `chunk` holds the next piece of the oldest job's expansion
        complete,    // the oldest job decoded whole; it is gone from the pool
        damaged,     // the decoder refused it; it is gone from the pool
        outOfMemory, // a buffer could not be allocated; it is gone from the pool
    };

    // Hands one chunk of the expansion to the owner; false when the pool is
    // stopping, and the decode should end.
    using Deliver = std::function<bool(std::vector<char>)>;
    // Decodes `bytes`, delivering the expansion in order: complete or damaged.
    // Runs on the workers, several at once.
    using Decode = std::function<Result(const std::vector<std::uint8_t>& bytes, const Deliver&)>;

    // Starts `workers` threads. Raises std::system_error when none can start.
    OrderedPool(unsigned workers, Decode decode);
    // Stops the workers, even in the middle of a job, and waits for them.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    // Jobs submitted and not yet taken whole.
    std::size_t InFlight() const { return m_jobs.size(); }

    void Submit(std::vector<std::uint8_t> bytes);
    // Waits for the oldest job's next chunk or its end.
    Result Take(std::vector<char>& chunk);

private:
    struct Job {
        std::vector<std::uint8_t> bytes;
        // Chunks not taken yet: `waiting` of them from `first`, in a ring.
        std::array<std::vector<char>, kChunksPerJob> chunks; // guarded by m_lock
        std::size_t first = 0;                               // guarded by m_lock
        std::size_t waiting = 0;                             // guarded by m_lock
        bool started = false;                                // guarded by m_lock
        bool finished = false;                               // guarded by m_lock
        Result end = Result::complete;                       // guarded by m_lock
    };

    void Stop();
    void Work();
    Job* NextJob();
    void Run(Job& job);
    bool Hand(Job& job, std::vector<char> chunk);
    void Finish(Job& job, Result end);

    const Decode m_decode;
    std::mutex m_lock;
    std::condition_variable m_forWorkers;    // a job waits, a chunk was taken, or stopping
    std::condition_variable m_forOwner;      // a chunk or an end is ready
    std::deque<std::unique_ptr<Job>> m_jobs; // guarded by m_lock; oldest first
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads; // touched by the owner only
};
