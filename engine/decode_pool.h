// SPDX-License-Identifier: MIT
#pragma once

#include "engine/block_expander.h"
#include "engine/decoded_chunk.h"
#include "engine/worker_thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// One-block bzip2 streams, one after another, that one worker decodes in
// order: a batch of small blocks costs one hand-over instead of one each.
struct BlockBatch {
    std::vector<char> streams;     // the streams, one after another
    std::vector<std::size_t> ends; // where each stream ends in `streams`

    bool Empty() const { return ends.empty(); }
    std::size_t Bytes() const { return streams.size(); }
};

// Worker threads that decode batches of one-block bzip2 streams from memory
// to memory, while the thread that owns the pool takes the expansions in the
// order the batches were submitted.
//
// The workers touch nothing but the pool and their decoders: no system call of
// the run, no observer. An expansion is handed over in chunks, and a worker
// waits while kChunksPerJob of its chunks are not taken yet, so a block that
// expands to tens of megabytes is never held whole. Chunk buffers go round
// between the workers and the owner and are allocated once. A worker whose
// batch has already given a chunk's worth of expansion leaves the batch's
// remaining blocks to the next worker, so blocks that are small compressed but
// expand to a lot are still decoded side by side. Only the owner calls the
// public methods.
//
// A pool serves one source after another: its workers wait for the next
// batch however long the owner takes between sources, and Reset empties it
// after an expansion that ended early, so the threads start once for many
// sources.
class DecodePool {
public:
    static constexpr std::size_t kChunksPerJob = 2;

    // How a batch's decode ended, as Take reports it.
    enum class Result {
        chunk,    // `chunk` holds the next piece of the oldest batch's expansion
        complete, // the oldest batch decoded whole; it is gone from the pool
        damaged,  // a block was refused or ended early; the batch is gone from the pool
        noMemory, // a worker could not get memory; the batch is gone from the pool
    };

    // Starts `workers` threads, or as many as can start. Raises
    // std::system_error or std::bad_alloc when none can start, std::bad_alloc
    // when memory runs out.
    explicit DecodePool(unsigned workers);
    // Stops the workers, even in the middle of a batch, and waits for them.
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    // Batches submitted, or split off by a worker, and not yet taken whole.
    std::size_t InFlight();
    // Queues `batch` (not empty) for decoding.
    void Submit(BlockBatch batch);
    // Waits for the oldest batch's next chunk or its end. The buffer `chunk`
    // held before is given back to the pool for reuse.
    Result Take(DecodedChunk& chunk);
    // Drops every batch in flight, even in the middle of its decode, and
    // waits until no worker holds one: the pool is then empty and takes the
    // next source's batches. Returns at once when nothing is in flight.
    void Reset();

private:
    struct Job {
        BlockBatch batch;
        std::size_t handedOver = 0; // bytes delivered; only its worker touches it
        // Chunks not taken yet: `waiting` of them from `first`, in a ring.
        // Guarded by m_lock.
        std::array<DecodedChunk, kChunksPerJob> chunks;
        std::size_t first = 0;         // guarded by m_lock
        std::size_t waiting = 0;       // guarded by m_lock
        bool started = false;          // guarded by m_lock
        bool finished = false;         // guarded by m_lock
        Result end = Result::complete; // guarded by m_lock; set once finished
    };
    class Delivery;

    void Stop();
    // Whether workers are to let go of their jobs: stopping or resetting.
    bool Abandoning() const { return m_stopping || m_resetting; }
    static void RunWorker(void* pool);
    void Work();
    Job* NextJob();
    Job* FirstStartable(); // with m_lock held
    void Decode(Job& job, BlockExpander& expander, DecodedChunk& fill);
    // Moves the blocks of `job` from `next` on into a job of their own right
    // after it, for another worker; false when there is no memory for it.
    bool SplitAfter(Job& job, std::size_t next);
    // Hands a full or last chunk to the owner and gives `chunk` a spare
    // buffer if there is one; false when the pool is stopping.
    bool Deliver(Job& job, DecodedChunk& chunk);
    void Finish(Job& job, Result end);

    // Jobs a worker may start: the oldest this many. Later ones wait, so that
    // expansions decoded ahead of the writer stay few.
    const std::size_t m_jobsAhead;
    std::mutex m_lock;
    std::condition_variable m_forJobs;       // a job may be started, or stopping
    std::condition_variable m_forRoom;       // a chunk was taken, or stopping
    std::condition_variable m_forOwner;      // a chunk or an end is ready, or a worker idles
    std::deque<std::unique_ptr<Job>> m_jobs; // guarded by m_lock; oldest first
    std::vector<DecodedChunk> m_spare;       // guarded by m_lock; buffers to reuse
    std::size_t m_idleWorkers = 0;           // guarded by m_lock; waiting for a job
    std::size_t m_unstarted = 0;             // guarded by m_lock; jobs no worker took
    std::atomic<bool> m_stopping{false};     // set once, by the destructor
    std::atomic<bool> m_resetting{false};    // set by Reset while it waits
    std::vector<std::unique_ptr<WorkerThread>> m_threads; // touched by the owner only
};
