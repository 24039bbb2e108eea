// SPDX-License-Identifier: MIT
#include "engine/expansion/ordered_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

// Hands a worker's chunks of one job to the owner.
class OrderedPool::Delivery final : public ChunkSink {
public:
    Delivery(OrderedPool& pool, Job& job) : m_pool(pool), m_job(job) {}
    bool Deliver(DecodedChunk& chunk) override { return m_pool.Hand(m_job, chunk); }

private:
    OrderedPool& m_pool;
    Job& m_job;
};

OrderedPool::OrderedPool(unsigned workers, MakeDecoder make, Shape shape)
    : m_makeDecoder(make), m_shape{std::max<std::size_t>(shape.chunksPerJob, 1), shape.splitAfter},
      m_jobsAhead(std::size_t{workers} + kJobsBeyondWorkers) {
    // Every buffer is held by a worker, waits in the ring of one of the jobs
    // that may be started, or is the owner's: the spares never outnumber them,
    // so giving one back never allocates.
    m_spare.reserve(std::size_t{workers} + m_jobsAhead * m_shape.chunksPerJob + 1);
    // As many job byte vectors as jobs the owner keeps in flight.
    m_spareBytes.reserve(m_jobsAhead);
    m_threads.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            m_threads.push_back(std::make_unique<WorkerThread>(&OrderedPool::RunWorker, this));
    } catch (const std::system_error&) {
        // Whatever started is enough; with nothing started the caller decodes
        // without the pool.
        if (m_threads.empty())
            throw;
    } catch (const std::bad_alloc&) {
        if (m_threads.empty())
            throw;
    }
}

OrderedPool::~OrderedPool() {
    Stop();
}

void OrderedPool::Stop() {
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_forJobs.notify_all();
    m_forRoom.notify_all();
    m_threads.clear(); // each waits for its thread to end
}

std::size_t OrderedPool::InFlight() {
    const std::lock_guard lock(m_lock);
    return m_jobs.size();
}

void OrderedPool::Submit(UnitBatch batch, std::size_t memory) {
    auto job = std::make_unique<Job>();
    job->chunks.resize(m_shape.chunksPerJob);
    job->batch = std::move(batch);
    job->memory = memory;
    bool wake = false;
    {
        const std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        ++m_unstarted;
        wake = m_idleWorkers > 0;
    }
    m_memoryInFlight += memory;
    if (wake)
        m_forJobs.notify_one();
}

OrderedPool::Result OrderedPool::Take(DecodedChunk& chunk) {
    // Freed, when there is no room among the spares, once the lock is let go.
    DecodedChunk used = std::exchange(chunk, DecodedChunk{});
    std::unique_lock lock(m_lock);
    if (used.bytes && m_spare.size() < m_spare.capacity())
        m_spare.push_back(std::move(used));
    Job& job = *m_jobs.front();
    m_forOwner.wait(lock, [&] { return job.waiting > 0 || job.finished; });
    if (job.waiting > 0) {
        const bool workerWaits = job.waiting == m_shape.chunksPerJob && !job.finished;
        chunk = std::exchange(job.chunks[job.first], DecodedChunk{});
        job.first = (job.first + 1) % m_shape.chunksPerJob;
        --job.waiting;
        lock.unlock();
        if (workerWaits)
            m_forRoom.notify_all();
        return Result::chunk;
    }
    const Result end = job.end;
    const std::unique_ptr<Job> done = std::move(m_jobs.front());
    m_jobs.pop_front();
    // A job that had to wait for its turn may be started now.
    const bool wake = m_idleWorkers > 0 && m_unstarted > 0;
    lock.unlock();
    if (wake)
        m_forJobs.notify_all();
    m_memoryInFlight -= done->memory;
    // No worker touches a finished job: its bytes are the owner's again.
    std::vector<std::uint8_t>& bytes = done->batch.bytes;
    if (m_spareBytes.size() < m_spareBytes.capacity() && bytes.capacity() <= kKeptBytes) {
        bytes.clear();
        m_spareBytes.push_back(std::move(bytes));
    }
    return end;
}

void OrderedPool::Reset() {
    std::unique_lock lock(m_lock);
    if (m_jobs.empty())
        return;
    m_resetting = true;
    m_forJobs.notify_all();
    m_forRoom.notify_all();
    // A worker counts as idle only while it waits for a job, holding none.
    m_forOwner.wait(lock, [&] { return m_idleWorkers == m_threads.size(); });
    // The buffers of the chunks not taken go round again.
    for (const auto& job : m_jobs) {
        for (DecodedChunk& chunk : job->chunks) {
            if (chunk.bytes && m_spare.size() < m_spare.capacity())
                m_spare.push_back(std::exchange(chunk, DecodedChunk{}));
        }
    }
    // Cleared in place: a new deque would allocate, and Reset runs while an
    // expansion unwinds from running out of memory.
    m_jobs.clear();
    m_unstarted = 0;
    m_resetting = false;
    m_memoryInFlight = 0;
}

UnitBatch OrderedPool::ReusableBatch() {
    UnitBatch batch;
    if (!m_spareBytes.empty()) {
        batch.bytes = std::move(m_spareBytes.back());
        m_spareBytes.pop_back();
    }
    return batch;
}

void OrderedPool::RunWorker(void* pool) {
    static_cast<OrderedPool*>(pool)->Work();
}

void OrderedPool::Work() {
    // This worker's decoder and buffer, kept from job to job.
    std::unique_ptr<UnitDecoder> decoder;
    DecodedChunk fill;
    while (Job* job = NextJob()) {
        const UnitEnd end = Decode(*job, decoder, fill);
        // A job let go of midway leaves part of its expansion behind.
        fill.size = 0;
        if (end == UnitEnd::stopped || Abandoning())
            continue;
        Finish(*job, end == UnitEnd::complete  ? Result::complete
                     : end == UnitEnd::damaged ? Result::damaged
                                               : Result::outOfMemory);
    }
}

OrderedPool::Job* OrderedPool::FirstStartable() {
    const std::size_t startable = std::min(m_jobs.size(), m_jobsAhead);
    for (std::size_t i = 0; i < startable; ++i) {
        if (!m_jobs[i]->started)
            return m_jobs[i].get();
    }
    return nullptr;
}

// The oldest job no worker has started, once there is one it may start; null
// when stopping.
OrderedPool::Job* OrderedPool::NextJob() {
    std::unique_lock lock(m_lock);
    Job* next = nullptr;
    while (!m_stopping && (m_resetting || (next = FirstStartable()) == nullptr)) {
        // Idle: waiting for a job, holding none, which Reset waits for.
        ++m_idleWorkers;
        if (m_resetting)
            m_forOwner.notify_all();
        m_forJobs.wait(lock);
        --m_idleWorkers;
    }
    if (m_stopping)
        return nullptr;
    next->started = true;
    --m_unstarted;
    return next;
}

// Decodes the job's units in order, handing its expansion over chunk by
// chunk. The last chunk, however small, is handed over with the job's end.
UnitEnd OrderedPool::Decode(Job& job, std::unique_ptr<UnitDecoder>& decoder, DecodedChunk& fill) {
    try {
        if (!decoder)
            decoder = m_makeDecoder();
        Delivery delivery(*this, job);
        const UnitBatch& batch = job.batch;
        for (std::size_t i = 0, begin = 0; i < batch.ends.size(); begin = batch.ends[i++]) {
            if (Abandoning())
                return UnitEnd::stopped;
            // Once a job has given enough, its other units are worth decoding
            // beside it rather than after it.
            if (i > 0 && m_shape.splitAfter > 0 &&
                job.handedOver + fill.size >= m_shape.splitAfter && SplitAfter(job, i))
                break;
            const UnitEnd end =
                decoder->Decode(batch.bytes.data() + begin, batch.ends[i] - begin, fill, delivery);
            if (end != UnitEnd::complete)
                return end;
        }
        if (fill.size > 0 && !Hand(job, fill))
            return UnitEnd::stopped;
        return UnitEnd::complete;
    } catch (const std::bad_alloc&) {
        return UnitEnd::outOfMemory;
    }
}

bool OrderedPool::SplitAfter(Job& job, std::size_t next) {
    try {
        const UnitBatch& batch = job.batch;
        auto rest = std::make_unique<Job>();
        rest->chunks.resize(m_shape.chunksPerJob);
        const std::size_t from = batch.ends[next - 1];
        rest->batch.bytes.assign(batch.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                 batch.bytes.end());
        rest->batch.ends.reserve(batch.ends.size() - next);
        for (std::size_t i = next; i < batch.ends.size(); ++i)
            rest->batch.ends.push_back(batch.ends[i] - from);
        bool wake = false;
        {
            const std::lock_guard lock(m_lock);
            const auto at = std::find_if(m_jobs.begin(), m_jobs.end(),
                                         [&](const auto& queued) { return queued.get() == &job; });
            m_jobs.insert(at + 1, std::move(rest));
            ++m_unstarted;
            wake = m_idleWorkers > 0;
        }
        if (wake)
            m_forJobs.notify_one();
        return true;
    } catch (const std::bad_alloc&) {
        return false; // this worker decodes them itself
    }
}

bool OrderedPool::Hand(Job& job, DecodedChunk& fill) {
    {
        std::unique_lock lock(m_lock);
        m_forRoom.wait(lock, [&] { return Abandoning() || job.waiting < m_shape.chunksPerJob; });
        if (Abandoning())
            return false;
        job.handedOver += fill.size;
        // The ring's free place holds no buffer: the owner took it.
        std::swap(job.chunks[(job.first + job.waiting) % m_shape.chunksPerJob], fill);
        ++job.waiting;
        fill.size = 0;
        if (!fill.bytes && !m_spare.empty()) {
            fill = std::move(m_spare.back());
            fill.size = 0;
            m_spare.pop_back();
        }
    }
    m_forOwner.notify_one();
    return true;
}

void OrderedPool::Finish(Job& job, Result end) {
    {
        const std::lock_guard lock(m_lock);
        job.end = end;
        job.finished = true;
    }
    m_forOwner.notify_one();
}
