// SPDX-License-Identifier: MIT
#include "engine/ordered_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

char* OrderedPool::Delivery::Buffer() {
    if (!m_fill.bytes)
        m_fill.bytes = std::make_unique_for_overwrite<char[]>(kChunkSize);
    return m_fill.bytes.get();
}

bool OrderedPool::Delivery::Deliver(std::size_t size) {
    m_fill.size = size;
    return m_pool.Hand(m_job, m_fill);
}

OrderedPool::OrderedPool(unsigned workers, MakeDecoder make, std::size_t chunksPerJob)
    : m_makeDecoder(make), m_chunksPerJob(std::max<std::size_t>(chunksPerJob, 1)) {
    // A buffer is held by a worker, waits in the ring of one of the jobs in
    // flight, or is the owner's. Spares beyond that many are freed, so giving
    // one back never allocates.
    m_spare.reserve(std::size_t{workers} + (std::size_t{workers} + 1) * m_chunksPerJob + 1);
    // As many job byte vectors as jobs the owner keeps in flight.
    m_spareBytes.reserve(std::size_t{workers} + 1);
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
    m_forWorkers.notify_all();
    m_threads.clear(); // each waits for its thread to end
}

std::size_t OrderedPool::InFlight() {
    const std::lock_guard lock(m_lock);
    return m_jobs.size();
}

void OrderedPool::Submit(std::vector<std::uint8_t> bytes, std::size_t memory) {
    auto job = std::make_unique<Job>();
    job->chunks.resize(m_chunksPerJob);
    job->bytes = std::move(bytes);
    job->memory = memory;
    {
        const std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_memoryInFlight += memory;
    m_forWorkers.notify_one();
}

OrderedPool::Result OrderedPool::Take(Chunk& chunk) {
    // Freed, when there is no room among the spares, once the lock is let go.
    Chunk used = std::exchange(chunk, Chunk{});
    std::unique_lock lock(m_lock);
    if (used.bytes && m_spare.size() < m_spare.capacity())
        m_spare.push_back(std::move(used.bytes));
    Job& job = *m_jobs.front();
    m_forOwner.wait(lock, [&] { return job.waiting > 0 || job.finished; });
    if (job.waiting > 0) {
        chunk = std::exchange(job.chunks[job.first], Chunk{});
        job.first = (job.first + 1) % m_chunksPerJob;
        --job.waiting;
        lock.unlock();
        m_forWorkers.notify_all();
        return Result::chunk;
    }
    const Result end = job.end;
    const std::unique_ptr<Job> done = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    m_memoryInFlight -= done->memory;
    // No worker touches a finished job: its bytes are the owner's again.
    if (m_spareBytes.size() < m_spareBytes.capacity() && done->bytes.capacity() <= kKeptBytes) {
        done->bytes.clear();
        m_spareBytes.push_back(std::move(done->bytes));
    }
    return end;
}

void OrderedPool::Reset() {
    std::unique_lock lock(m_lock);
    if (m_jobs.empty())
        return;
    m_resetting = true;
    m_forWorkers.notify_all();
    m_forOwner.wait(lock, [&] { return m_idleWorkers == m_threads.size(); });
    // The buffers of the chunks not taken go round again.
    for (const auto& job : m_jobs) {
        for (Chunk& chunk : job->chunks) {
            if (chunk.bytes && m_spare.size() < m_spare.capacity())
                m_spare.push_back(std::move(chunk.bytes));
        }
    }
    // Cleared in place: a new deque would allocate, and Reset runs while an
    // expansion unwinds from running out of memory.
    m_jobs.clear();
    m_resetting = false;
    m_memoryInFlight = 0;
}

std::vector<std::uint8_t> OrderedPool::ReusableBytes() {
    if (m_spareBytes.empty())
        return {};
    std::vector<std::uint8_t> bytes = std::move(m_spareBytes.back());
    m_spareBytes.pop_back();
    return bytes;
}

void OrderedPool::RunWorker(void* pool) {
    static_cast<OrderedPool*>(pool)->Work();
}

void OrderedPool::Work() {
    // This worker's decoder and buffer, kept from job to job.
    std::unique_ptr<JobDecoder> decoder;
    Chunk fill;
    while (Job* job = NextJob())
        Run(*job, decoder, fill);
}

// The oldest job no worker has started, once there is one; null when stopping.
OrderedPool::Job* OrderedPool::NextJob() {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_stopping)
            return nullptr;
        if (!m_resetting) {
            for (const auto& job : m_jobs) {
                if (!job->started) {
                    job->started = true;
                    return job.get();
                }
            }
        }
        // Idle: waiting for a job, holding none, which Reset waits for.
        ++m_idleWorkers;
        if (m_resetting)
            m_forOwner.notify_all();
        m_forWorkers.wait(lock);
        --m_idleWorkers;
    }
}

void OrderedPool::Run(Job& job, std::unique_ptr<JobDecoder>& decoder, Chunk& fill) {
    Result end = Result::damaged;
    try {
        if (!decoder)
            decoder = m_makeDecoder();
        Delivery delivery(*this, job, fill);
        end = decoder->Decode(job.bytes, delivery);
    } catch (const std::bad_alloc&) {
        end = Result::outOfMemory;
    }
    if (!Abandoning())
        Finish(job, end);
}

bool OrderedPool::Hand(Job& job, Chunk& fill) {
    {
        std::unique_lock lock(m_lock);
        m_forWorkers.wait(lock, [&] { return Abandoning() || job.waiting < m_chunksPerJob; });
        if (Abandoning())
            return false;
        // The ring's free place holds no buffer: the owner took it.
        std::swap(job.chunks[(job.first + job.waiting) % m_chunksPerJob], fill);
        ++job.waiting;
        if (!m_spare.empty()) {
            fill.bytes = std::move(m_spare.back());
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
