// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that decode one-block bzip2 streams from memory to memory
// with libbzip2, while the thread that owns the pool takes the results in
// the order the streams were submitted.
//
// The workers touch nothing but the pool and libbzip2: no system call of the
// run, no observer. A block's expansion is handed over in chunks of at most
// kChunkSize bytes, and a worker waits while kChunksPerJob of its chunks are
// not taken yet, so a block that expands to tens of megabytes is never held
// whole. Only the owner calls the public methods.
class DecodePool {
public:
    static constexpr std::size_t kChunkSize = 1 << 20;
    static constexpr std::size_t kChunksPerJob = 2;

    // How a stream's decode ended, as Take reports it.
    enum class Result {
        chunk,       // `chunk` holds the next piece of the oldest stream's expansion
        complete,    // the oldest stream decoded whole; it is gone from the pool
        damaged,     // libbzip2 refused it or it ended early; it is gone from the pool
        noMemory,    // libbzip2 could not allocate; it is gone from the pool
        outOfMemory, // a worker's buffer could not be allocated; it is gone
    };

    // Starts `workers` threads. Raises std::system_error when none can start.
    explicit DecodePool(unsigned workers);
    // Stops the workers, even in the middle of a stream, and waits for them.
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    // Streams submitted and not yet taken whole.
    std::size_t InFlight() const { return m_jobs.size(); }

    // Queues `stream` for decoding.
    void Submit(std::vector<char> stream);
    // Waits for the oldest stream's next chunk or its end.
    Result Take(std::vector<char>& chunk);

private:
    struct Job {
        std::vector<char> stream;
        // Chunks not taken yet: `waiting` of them from `first`, in a ring
        // that never allocates, so a worker's allocations do not depend on
        // how fast the owner takes them. Guarded by m_lock.
        std::array<std::vector<char>, kChunksPerJob> chunks;
        std::size_t first = 0;         // guarded by m_lock
        std::size_t waiting = 0;       // guarded by m_lock
        bool started = false;          // guarded by m_lock
        bool finished = false;         // guarded by m_lock
        Result end = Result::complete; // guarded by m_lock; set once finished
    };

    void Stop();
    void Work();
    Job* NextJob();
    void Decode(Job& job);
    // Hands a chunk to the owner; false when the pool is stopping.
    bool Deliver(Job& job, std::vector<char> chunk);
    void Finish(Job& job, Result end);

    std::mutex m_lock;
    std::condition_variable m_forWorkers;    // a job waits, a chunk was taken, or stopping
    std::condition_variable m_forOwner;      // a chunk or an end is ready
    std::deque<std::unique_ptr<Job>> m_jobs; // guarded by m_lock; oldest first
    std::atomic<bool> m_stopping{false};     // set once, by the destructor
    std::vector<std::thread> m_threads;      // touched by the owner only
};
