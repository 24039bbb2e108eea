// SPDX-License-Identifier: MIT
#include "engine/decode_pool.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

// Hands a worker's chunks of one job to the owner.
class DecodePool::Delivery final : public ChunkSink {
public:
    Delivery(DecodePool& pool, Job& job) : m_pool(pool), m_job(job) {}
    bool Deliver(DecodedChunk& chunk) override { return m_pool.Deliver(m_job, chunk); }

private:
    DecodePool& m_pool;
    Job& m_job;
};

DecodePool::DecodePool(unsigned workers) : m_jobsAhead(std::size_t{workers} + 1) {
    // Every buffer is held by a worker, waits in the ring of one of the jobs
    // that may be started, or is the owner's: the spares never outnumber them,
    // so giving one back never allocates.
    m_spare.reserve(std::size_t{workers} + m_jobsAhead * kChunksPerJob + 1);
    m_threads.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            m_threads.push_back(std::make_unique<WorkerThread>(&DecodePool::RunWorker, this));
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

DecodePool::~DecodePool() {
    Stop();
}

void DecodePool::Stop() {
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_forJobs.notify_all();
    m_forRoom.notify_all();
    m_threads.clear(); // each waits for its thread to end
}

std::size_t DecodePool::InFlight() {
    const std::lock_guard lock(m_lock);
    return m_jobs.size();
}

void DecodePool::Submit(BlockBatch batch) {
    auto job = std::make_unique<Job>();
    job->batch = std::move(batch);
    bool wake = false;
    {
        const std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        ++m_unstarted;
        wake = m_idleWorkers > 0;
    }
    if (wake)
        m_forJobs.notify_one();
}

DecodePool::Result DecodePool::Take(DecodedChunk& chunk) {
    DecodedChunk used = std::exchange(chunk, DecodedChunk{});
    std::unique_lock lock(m_lock);
    if (used.bytes && m_spare.size() < m_spare.capacity())
        m_spare.push_back(std::move(used));
    Job& job = *m_jobs.front();
    m_forOwner.wait(lock, [&] { return job.waiting > 0 || job.finished; });
    if (job.waiting > 0) {
        const bool workerWaits = job.waiting == kChunksPerJob && !job.finished;
        chunk = std::exchange(job.chunks[job.first], DecodedChunk{});
        job.first = (job.first + 1) % kChunksPerJob;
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
    return end;
}

void DecodePool::Reset() {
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
}

void DecodePool::RunWorker(void* pool) {
    static_cast<DecodePool*>(pool)->Work();
}

void DecodePool::Work() {
    BlockExpander expander;
    DecodedChunk fill;
    while (Job* job = NextJob()) {
        Decode(*job, expander, fill);
        // A job let go of midway leaves part of its expansion behind.
        fill.size = 0;
    }
}

DecodePool::Job* DecodePool::FirstStartable() {
    const std::size_t startable = std::min(m_jobs.size(), m_jobsAhead);
    for (std::size_t i = 0; i < startable; ++i) {
        if (!m_jobs[i]->started)
            return m_jobs[i].get();
    }
    return nullptr;
}

// The oldest job no worker has started, once there is one it may start; null
// when stopping.
DecodePool::Job* DecodePool::NextJob() {
    std::unique_lock lock(m_lock);
    Job* next = nullptr;
    while (!m_stopping && (m_resetting || (next = FirstStartable()) == nullptr)) {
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

// Decodes the job's blocks in order, handing its expansion over chunk by
// chunk. The last chunk, however small, is handed over with the job's end.
void DecodePool::Decode(Job& job, BlockExpander& expander, DecodedChunk& fill) {
    Delivery delivery(*this, job);
    const BlockBatch& batch = job.batch;
    for (std::size_t i = 0, begin = 0; i < batch.ends.size(); begin = batch.ends[i++]) {
        if (Abandoning())
            return;
        // Once a job has given a chunk's worth, its other blocks are worth
        // decoding beside it rather than after it.
        if (i > 0 && job.handedOver + fill.size >= DecodedChunk::kSize && SplitAfter(job, i))
            break;
        switch (
            expander.Expand(batch.streams.data() + begin, batch.ends[i] - begin, fill, delivery)) {
        case BlockEnd::complete:
            break;
        case BlockEnd::stopped:
            return;
        case BlockEnd::damaged:
            fill.size = 0;
            return Finish(job, Result::damaged);
        case BlockEnd::noMemory:
            fill.size = 0;
            return Finish(job, Result::noMemory);
        }
    }
    if (fill.size > 0 && !Deliver(job, fill))
        return;
    Finish(job, Result::complete);
}

bool DecodePool::SplitAfter(Job& job, std::size_t next) {
    try {
        const BlockBatch& batch = job.batch;
        auto rest = std::make_unique<Job>();
        const std::size_t from = batch.ends[next - 1];
        rest->batch.streams.assign(batch.streams.begin() + static_cast<std::ptrdiff_t>(from),
                                   batch.streams.end());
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

bool DecodePool::Deliver(Job& job, DecodedChunk& chunk) {
    {
        std::unique_lock lock(m_lock);
        m_forRoom.wait(lock, [&] { return Abandoning() || job.waiting < kChunksPerJob; });
        if (Abandoning())
            return false;
        job.handedOver += chunk.size;
        std::swap(job.chunks[(job.first + job.waiting) % kChunksPerJob], chunk);
        ++job.waiting;
        chunk.size = 0;
        if (!chunk.bytes && !m_spare.empty()) {
            chunk = std::move(m_spare.back());
            chunk.size = 0;
            m_spare.pop_back();
        }
    }
    m_forOwner.notify_one();
    return true;
}

void DecodePool::Finish(Job& job, Result end) {
    {
        const std::lock_guard lock(m_lock);
        job.end = end;
        job.finished = true;
    }
    m_forOwner.notify_one();
}
