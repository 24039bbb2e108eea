// SPDX-License-Identifier: MIT
// The expansion of a compressed source on worker threads, one pipeline for
// every form that has units to split (bzip2, xz, zstd; a gzip member's
// deflate stream decodes only from its start, on the run's thread alone):
//
//   source -> input buffer -> splitter -> batches -> pool -> ordered chunks -> writer
//
// Input: one SourceBuffer (source_buffer.h) reads the source through
// CompressedInput, which tells the observer of every byte read, for the
// progress bar, and so asks it at every read whether the run was cancelled.
//
// Units: each form says only how to find its units and how to decode one.
// A splitter on the run's thread finds units that decode independently
// without decoding them: bzip2's blocks by their signatures, each wrapped as
// a one-block stream of its own (parallel_expansion.cpp); xz's blocks by
// their headers, which record their sizes (xz_decoder.cpp); zstd's frames by
// their headers and block headers (zstd_decoder.cpp). Small units go
// together in a UnitBatch, so that one hand-over serves many; where a batch
// ends depends on the data alone, never on timing, so a source is always
// decoded and written in the same pieces. Each worker decodes with a
// UnitDecoder of the form (decoded_chunk.h) that it makes once and keeps from
// unit to unit: our bzip2 block decoder with libbzip2 as its referee,
// liblzma's block decoder, a zstd context.
//
// Pool: this one OrderedPool, on the project's worker threads. It owns the
// bound on what is in flight, at most one job a worker and one more, and
// what they need in memory within kMemoryBound (SubmitWithinBounds); a unit
// too large to hold is decoded on the run's thread, streaming, once the
// units before it are written.
//
// Ordered hand-over: a worker hands its job's expansion over in chunks, into
// the job's ring of a few chunks; the run's thread takes the oldest job's
// chunks as they come (Take), so the expansion is written in the source's
// order while later jobs decode. Chunk buffers go round between the workers
// and the writer, allocated once.
//
// Fallback: whatever the workers cannot decide (damage, a unit out of the
// ordinary, memory short on a worker or on the run's thread) hands the
// source to the expansion on the run's thread alone, from the start, which
// decides (ExpandOrFallBack, parallel_expansion.h); running out of memory is
// reported only when that expansion runs out too. With one core, or when no
// worker can start, the run's thread decodes alone: bzip2's units with the
// same block decoder, xz and zstd streaming.
//
// Writer: ExpandedOutput (format_decoder.h) writes each chunk whole, starts
// its write-back to disk early, and asks the observer at every chunk whether
// to stop; the expansion goes to a PendingFile (expansion_file.h), a file
// without a name that takes the target's only when the expansion is
// complete.
#pragma once

#include "engine/expansion/decoded_chunk.h"
#include "engine/expansion/worker_thread.h"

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

// Units of a compressed source that decode independently (bzip2 blocks each
// wrapped as a stream of its own, xz blocks, zstd frames), one after another,
// handed to one worker together: a batch of small units costs one hand-over
// instead of one each.
struct UnitBatch {
    std::vector<std::uint8_t> bytes; // the units, one after another
    std::vector<std::size_t> ends;   // where each unit ends in `bytes`

    bool Empty() const { return ends.empty(); }
    std::size_t Bytes() const { return bytes.size(); }
    // Ends the unit whose bytes were appended last.
    void EndUnit() { ends.push_back(bytes.size()); }
    void Clear() {
        bytes.clear();
        ends.clear();
    }
};

// Worker threads that decode batches of units from memory to memory, while
// the thread that owns the pool takes the expansions in the order the batches
// were submitted.
//
// The workers touch nothing but the pool and the decoder each of them was
// given: no system call of the run, no observer. A worker keeps its decoder,
// and the library's state it holds, from unit to unit and from job to job.
// An expansion is handed over in chunks, and a worker waits while the pool's
// chunks per job are not taken yet, so a unit that expands to a great deal is
// never held whole. Chunk buffers go round between the workers and the owner:
// one is allocated only when no spare is left, and never zero-filled.
//
// The owner keeps at most one job per worker and one more in flight
// (SubmitWithinBounds), so that expansions decoded ahead of the writer stay
// few; a worker starts only the oldest jobs within that bound. Where a unit's
// expansion is not known before it is decoded (a bzip2 block may be a run of
// one byte), a worker whose batch has already given `splitAfter` bytes hands
// the batch's remaining units to the next worker as a job of their own, so
// that units that are small compressed but expand to a lot are still decoded
// side by side.
//
// The owner also tells the pool what each job needs in memory (its bytes, the
// chunks of its expansion it may hold, its decoder's state), and the pool
// keeps the count of what the jobs in flight need together, so the owner can
// hold them to a bound however large a unit is: a job is submitted only when
// it Fits, and a unit that is not Holdable at all is decoded by the owner
// itself, streaming. Only the owner calls the public methods.
//
// A pool serves one source after another: its workers wait for the next job
// however long the owner takes between sources, and Reset empties it after
// an expansion that ended early, so the threads start once for many sources.
class OrderedPool {
    struct Job;

public:
    // The chunk size of the forms whose libraries write into the chunks, and
    // what the memory of their jobs is counted in.
    static constexpr std::size_t kChunkSize = 1 << 20;
    // What the jobs in flight may need together: with the run's own buffers
    // and the fingerprints of its messages, a run stays within 128 MiB.
    static constexpr std::size_t kMemoryBound = 64 << 20;
    static constexpr std::size_t kKeptBytes = 4 << 20;
    // Jobs in flight beyond one a worker: the one whose expansion the owner
    // is writing.
    static constexpr std::size_t kJobsBeyondWorkers = 1;

    // How a job's decode ended, as Take reports it.
    enum class Result {
        chunk,       // `chunk` holds the next piece of the oldest job's expansion
        complete,    // the oldest job decoded whole; it is gone from the pool
        damaged,     // the decoder refused a unit; the job is gone from the pool
        outOfMemory, // a worker could not get memory; the job is gone from the pool
    };

    // Makes a worker's decoder, on the worker when it takes its first job;
    // raises std::bad_alloc when memory runs out. A worker keeps its decoder
    // until it ends.
    using MakeDecoder = std::unique_ptr<UnitDecoder> (*)();

    // How a form's jobs go through the pool.
    struct Shape {
        // The chunks a job may hand over before the owner takes one (at
        // least one).
        std::size_t chunksPerJob;
        // The bytes a job hands over before its remaining units go to
        // another worker; 0: never, as the owner bounds what a batch expands
        // to from what its units tell.
        std::size_t splitAfter;
    };

    // Starts `workers` threads, each decoding with a decoder `make` makes, for
    // jobs of `shape`. Raises std::system_error when none can start,
    // std::bad_alloc when memory runs out before one has started.
    OrderedPool(unsigned workers, MakeDecoder make, Shape shape);
    // Stops the workers, even in the middle of a job, and waits for them.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }
    // Jobs submitted, or split off by a worker, and not yet taken whole.
    std::size_t InFlight();

    // What a job of one unit or more needs in memory while in flight: its
    // bytes, the chunks of its expansion it may hold (those of the job's ring
    // and the one a worker fills) and its decoder's state, the largest of its
    // units'. Counts saturate at kUnknown, which a unit gives for what it
    // does not tell.
    struct Needs {
        static constexpr std::size_t kUnknown = std::size_t{1} << 60;
        std::size_t bytes = 0;
        std::size_t expansion = 0;
        std::size_t decoder = 0;

        std::size_t Total(std::size_t chunksPerJob) const {
            return bytes + std::min(expansion, chunksPerJob * kChunkSize) + kChunkSize + decoder;
        }
        Needs With(const Needs& unit) const {
            return {std::min(bytes + unit.bytes, kUnknown),
                    std::min(expansion + unit.expansion, kUnknown),
                    std::max(decoder, unit.decoder)};
        }
    };

    // Submits `batch` (not empty), within the pool's bounds: having the owner
    // write the oldest job's expansion (`writeOldest`, false when that fails)
    // first until the batch's `memory` fits beside the jobs in flight, and
    // for as long as one job a worker and one more are in flight. `batch` is
    // left emptied, ready for the next units. False when a write failed.
    template <typename WriteOldest>
    bool SubmitWithinBounds(UnitBatch& batch, std::size_t memory, WriteOldest&& writeOldest) {
        while (InFlight() > 0 && (!Fits(memory) || InFlight() >= Workers() + kJobsBeyondWorkers))
            if (!writeOldest())
                return false;
        Submit(std::exchange(batch, ReusableBatch()), memory);
        return true;
    }
    // Whether a job that needs `memory` bytes may ever be in flight: half the
    // bound, so that two such jobs keep two workers busy.
    static bool Holdable(std::size_t memory) { return memory <= kMemoryBound / 2; }
    // Waits for the oldest job's next chunk or its end. The buffer `chunk`
    // held before is given back to the pool for reuse.
    Result Take(DecodedChunk& chunk);
    // Drops every job in flight, even in the middle of its decode, and waits
    // until no worker holds one: the pool is then empty and takes the next
    // source's jobs. Returns at once when nothing is in flight.
    void Reset();

private:
    struct Job {
        UnitBatch batch;
        std::size_t memory = 0;     // what it needs in flight; read by the owner only
        std::size_t handedOver = 0; // bytes delivered; only its worker touches it
        // Chunks not taken yet: `waiting` of them from `first`, in a ring
        // of the pool's chunks per job.
        std::vector<DecodedChunk> chunks; // guarded by m_lock
        std::size_t first = 0;            // guarded by m_lock
        std::size_t waiting = 0;          // guarded by m_lock
        bool started = false;             // guarded by m_lock
        bool finished = false;            // guarded by m_lock
        Result end = Result::complete;    // guarded by m_lock; set once finished
    };
    class Delivery;

    // Whether a job that needs `memory` bytes may be submitted beside the
    // jobs in flight now.
    bool Fits(std::size_t memory) const { return m_memoryInFlight + memory <= kMemoryBound; }
    // Queues `batch` (not empty), which needs `memory` bytes in flight.
    void Submit(UnitBatch batch, std::size_t memory);
    // An emptied batch whose bytes held a job taken whole, for the owner to
    // fill without allocating again; an empty one without capacity when none
    // is left. Only the bytes of jobs of up to kKeptBytes are kept: those of
    // larger jobs would hold memory beyond what the jobs in flight need.
    UnitBatch ReusableBatch();

    void Stop();
    // Whether workers are to let go of their jobs: stopping or resetting.
    bool Abandoning() const { return m_stopping || m_resetting; }
    static void RunWorker(void* pool);
    void Work();
    Job* NextJob();
    Job* FirstStartable(); // with m_lock held
    UnitEnd Decode(Job& job, std::unique_ptr<UnitDecoder>& decoder, DecodedChunk& fill);
    // Moves the units of `job` from `next` on into a job of their own right
    // after it, for another worker; false when there is no memory for it.
    bool SplitAfter(Job& job, std::size_t next);
    // Puts the worker's filled chunk in the job's ring and gives the worker a
    // spare buffer if there is one; false when the pool is stopping.
    bool Hand(Job& job, DecodedChunk& fill);
    void Finish(Job& job, Result end);

    const MakeDecoder m_makeDecoder;
    const Shape m_shape;
    // Jobs a worker may start: the oldest this many.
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
    // On small stacks of their own, given back when they end: under an
    // address-space limit, the memory the decoder on the run's thread may
    // need once the workers have given up.
    std::vector<std::unique_ptr<WorkerThread>> m_threads; // touched by the owner only
    // The bytes of jobs taken whole, kept for reuse; touched by the owner only.
    std::vector<std::vector<std::uint8_t>> m_spareBytes;
    // What the jobs in flight need together; touched by the owner only.
    std::size_t m_memoryInFlight = 0;
};
