// SPDX-License-Identifier: MIT
#pragma once

#include "engine/worker_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Worker threads that decode independent pieces of a compressed source (zstd
// frames, for one) from memory to memory, while the thread that owns the pool
// takes the expansions in the order the pieces were submitted.
//
// The workers touch nothing but the pool and the decoder each of them was
// given: no system call of the run, no observer. A worker keeps its decoder,
// and the library's state it holds, from job to job. An expansion is handed over
// in chunks, and a worker waits while the pool's chunks per job (by default
// kChunksPerJob) are not taken yet, so a piece that expands to a great deal
// is never held whole.
// Chunk buffers go round between the workers and the owner: one is allocated
// only when no spare is left, and never zero-filled. The owner is meant to
// keep at most one job per worker and one more in the pool, and the buffers
// then stay as few as the places that may hold one. Only the owner calls the
// public methods.
//
// The owner also tells the pool what each job needs in memory (its bytes, the
// chunks of its expansion it may hold, its decoder's state), and the pool
// keeps the count of what the jobs in flight need together, so the owner can
// hold them to a bound however large a piece is: a job is submitted only
// when it Fits, and a piece that is not Holdable at all is decoded by the
// owner itself, streaming.
//
// A pool serves one source after another: its workers wait for the next job
// however long the owner takes between sources, and Reset empties it after
// an expansion that ended early, so the threads start once for many sources.
class OrderedPool {
    struct Job;

public:
    // The chunks a job may hand over before the owner takes one, unless the
    // pool is given another number.
    static constexpr std::size_t kChunksPerJob = 2;
    static constexpr std::size_t kChunkSize = 1 << 20;
    // What the jobs in flight may need together: with the run's own buffers
    // and the fingerprints of its messages, a run stays within 128 MiB.
    static constexpr std::size_t kMemoryBound = 64 << 20;
    static constexpr std::size_t kKeptBytes = 4 << 20;
    // Jobs in flight beyond one a worker: the one whose expansion the owner
    // is writing.
    static constexpr std::size_t kJobsBeyondWorkers = 1;

    // A piece of an expansion: a buffer of kChunkSize bytes, of which the
    // first `size` hold expanded bytes.
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    enum class Result {
        chunk,       // `chunk` holds the next piece of the oldest job's expansion
        complete,    // the oldest job decoded whole; it is gone from the pool
        damaged,     // the decoder refused it; it is gone from the pool
        outOfMemory, // a buffer could not be allocated; it is gone from the pool
    };

    // How a worker's decode hands its expansion to the owner: it decodes into
    // Buffer() and hands what it filled over with Deliver.
    class Delivery {
    public:
        // The buffer to decode into, kChunkSize bytes: the worker's own, or a
        // new one when it has none and no spare is left (raises
        // std::bad_alloc).
        char* Buffer();
        // Hands the first `size` bytes (1 to kChunkSize) of the buffer over as
        // the job's next chunk; the next Buffer() is another one. False when
        // the pool is stopping, and the decode should end.
        bool Deliver(std::size_t size);

    private:
        friend class OrderedPool;
        Delivery(OrderedPool& pool, Job& job, Chunk& fill)
            : m_pool(pool), m_job(job), m_fill(fill) {}
        OrderedPool& m_pool;
        Job& m_job;
        Chunk& m_fill;
    };

    // A worker's decoder, made on the worker when it takes its first job and
    // kept until it ends: the decoding state a library would otherwise
    // allocate anew for every job.
    class JobDecoder {
    public:
        virtual ~JobDecoder() = default;
        // Decodes `bytes`, delivering the expansion in order: complete,
        // damaged, or outOfMemory when the library could not get memory.
        // std::bad_alloc counts as outOfMemory. A job may follow one that
        // ended in any way, even midway.
        virtual Result Decode(const std::vector<std::uint8_t>& bytes, Delivery& delivery) = 0;
    };
    // Makes a worker's decoder; raises std::bad_alloc when memory runs out.
    using MakeDecoder = std::unique_ptr<JobDecoder> (*)();

    // Starts `workers` threads, each decoding with a decoder `make` makes,
    // whose jobs may each hand over `chunksPerJob` chunks (at least one)
    // before the owner takes one. Raises std::system_error when none can
    // start, std::bad_alloc when memory runs out before one has started.
    OrderedPool(unsigned workers, MakeDecoder make, std::size_t chunksPerJob = kChunksPerJob);
    // Stops the workers, even in the middle of a job, and waits for them.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    // Jobs submitted and not yet taken whole.
    std::size_t InFlight();

    // What a job of one piece or more needs in memory while in flight: its
    // bytes, the chunks of its expansion it may hold (those of the job's ring
    // and the one a worker fills) and its decoder's state, the largest of its
    // pieces'. Counts saturate at kUnknown, which a piece gives for what it
    // does not tell.
    struct Needs {
        static constexpr std::size_t kUnknown = std::size_t{1} << 60;
        std::size_t bytes = 0;
        std::size_t expansion = 0;
        std::size_t decoder = 0;

        std::size_t Total(std::size_t chunksPerJob) const {
            return bytes + std::min(expansion, chunksPerJob * kChunkSize) + kChunkSize + decoder;
        }
        Needs With(const Needs& piece) const {
            return {std::min(bytes + piece.bytes, kUnknown),
                    std::min(expansion + piece.expansion, kUnknown),
                    std::max(decoder, piece.decoder)};
        }
    };

    // Submits a job on `bytes` that needs `memory` bytes while in flight.
    void Submit(std::vector<std::uint8_t> bytes, std::size_t memory = 0);
    // Submits a job on `bytes` within the pool's bounds, having the owner
    // write the oldest job's expansion (`writeOldest`, false when that fails)
    // first until the job's `memory` fits beside the jobs in flight, and then
    // for as long as a job beyond one a worker and one more is in flight.
    // `bytes` is left emptied, ready for the next job. False when a write
    // failed.
    template <typename WriteOldest>
    bool SubmitWithinBounds(std::vector<std::uint8_t>& bytes, std::size_t memory,
                            WriteOldest&& writeOldest) {
        while (InFlight() > 0 && !Fits(memory))
            if (!writeOldest())
                return false;
        Submit(std::exchange(bytes, ReusableBytes()), memory);
        while (InFlight() >= Workers() + kJobsBeyondWorkers)
            if (!writeOldest())
                return false;
        return true;
    }
    // Whether a job that needs `memory` bytes may ever be in flight: half the
    // bound, so that two such jobs keep two workers busy.
    static bool Holdable(std::size_t memory) { return memory <= kMemoryBound / 2; }
    // Whether a job that needs `memory` bytes may be submitted beside the
    // jobs in flight now.
    bool Fits(std::size_t memory) const { return m_memoryInFlight + memory <= kMemoryBound; }
    // An emptied byte vector that held the bytes of a job taken whole, for
    // the owner to fill for its next Submit without allocating again; an
    // empty vector without capacity when none is left. Only vectors of up to
    // kKeptBytes are kept: those of larger jobs would hold memory beyond
    // what the jobs in flight need.
    std::vector<std::uint8_t> ReusableBytes();
    // Waits for the oldest job's next chunk or its end. The buffer `chunk`
    // held before is given back to the pool for reuse.
    Result Take(Chunk& chunk);
    // Drops every job in flight, even in the middle of its decode, and waits
    // until no worker holds one: the pool is then empty and takes the next
    // source's jobs. Returns at once when nothing is in flight.
    void Reset();

private:
    struct Job {
        std::vector<std::uint8_t> bytes;
        std::size_t memory = 0; // what it needs in flight; read by the owner only
        // Chunks not taken yet: `waiting` of them from `first`, in a ring
        // of the pool's chunks per job.
        std::vector<Chunk> chunks;     // guarded by m_lock
        std::size_t first = 0;         // guarded by m_lock
        std::size_t waiting = 0;       // guarded by m_lock
        bool started = false;          // guarded by m_lock
        bool finished = false;         // guarded by m_lock
        Result end = Result::complete; // guarded by m_lock
    };

    void Stop();
    // Whether workers are to let go of their jobs: stopping or resetting.
    bool Abandoning() const { return m_stopping || m_resetting; }
    static void RunWorker(void* pool);
    void Work();
    Job* NextJob();
    void Run(Job& job, std::unique_ptr<JobDecoder>& decoder, Chunk& fill);
    // Puts the worker's filled chunk in the job's ring and gives the worker a
    // spare buffer if there is one; false when the pool is stopping.
    bool Hand(Job& job, Chunk& fill);
    void Finish(Job& job, Result end);

    const MakeDecoder m_makeDecoder;
    const std::size_t m_chunksPerJob;
    std::mutex m_lock;
    std::condition_variable m_forWorkers;         // a job waits, a chunk was taken, or stopping
    std::condition_variable m_forOwner;           // a chunk or an end is ready, or a worker idles
    std::deque<std::unique_ptr<Job>> m_jobs;      // guarded by m_lock; oldest first
    std::vector<std::unique_ptr<char[]>> m_spare; // guarded by m_lock; buffers to reuse
    std::size_t m_idleWorkers = 0;                // guarded by m_lock; waiting for a job
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_resetting{false}; // set by Reset while it waits
    // On small stacks of their own, given back when they end: under an
    // address-space limit, the memory the decoder on the run's thread may
    // need once the workers have given up.
    std::vector<std::unique_ptr<WorkerThread>> m_threads; // touched by the owner only
    // The bytes of jobs taken whole, kept for reuse; touched by the owner only.
    std::vector<std::vector<std::uint8_t>> m_spareBytes;
    // What the jobs in flight need together; touched by the owner only.
    std::size_t m_memoryInFlight = 0;
};
