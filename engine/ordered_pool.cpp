// SPDX-License-Identifier: MIT
#include "engine/ordered_pool.h"

#include <new>
#include <system_error>
#include <utility>

OrderedPool::OrderedPool(unsigned workers, Decode decode) : m_decode(std::move(decode)) {
    try {
        m_threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i)
            m_threads.emplace_back(&OrderedPool::Work, this);
    } catch (const std::system_error&) {
        // Whatever started is enough; with nothing started the caller decodes
        // without the pool.
        if (m_threads.empty())
            throw;
    } catch (...) {
        Stop();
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
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void OrderedPool::Submit(std::vector<std::uint8_t> bytes) {
    auto job = std::make_unique<Job>();
    job->bytes = std::move(bytes);
    {
        const std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_forWorkers.notify_one();
}

OrderedPool::Result OrderedPool::Take(std::vector<char>& chunk) {
    std::unique_lock lock(m_lock);
    Job& job = *m_jobs.front();
    m_forOwner.wait(lock, [&] { return job.waiting > 0 || job.finished; });
    if (job.waiting > 0) {
        chunk = std::move(job.chunks[job.first]);
        job.first = (job.first + 1) % kChunksPerJob;
        --job.waiting;
        lock.unlock();
        m_forWorkers.notify_all();
        return Result::chunk;
    }
    const Result end = job.end;
    const std::unique_ptr<Job> done = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    return end;
}

void OrderedPool::Work() {
    while (Job* job = NextJob())
        Run(*job);
}

// The oldest job no worker has started, once there is one; null when stopping.
OrderedPool::Job* OrderedPool::NextJob() {
    std::unique_lock lock(m_lock);
    Job* next = nullptr;
    m_forWorkers.wait(lock, [&] {
        for (const auto& job : m_jobs) {
            if (!job->started) {
                next = job.get();
                break;
            }
        }
        return m_stopping || next != nullptr;
    });
    if (m_stopping)
        return nullptr;
    next->started = true;
    return next;
}

void OrderedPool::Run(Job& job) {
    Result end = Result::damaged;
    try {
        end = m_decode(job.bytes,
                       [&](std::vector<char> chunk) { return Hand(job, std::move(chunk)); });
    } catch (const std::bad_alloc&) {
        end = Result::outOfMemory;
    }
    if (!m_stopping)
        Finish(job, end);
}

bool OrderedPool::Hand(Job& job, std::vector<char> chunk) {
    {
        std::unique_lock lock(m_lock);
        m_forWorkers.wait(lock, [&] { return m_stopping || job.waiting < kChunksPerJob; });
        if (m_stopping)
            return false;
        job.chunks[(job.first + job.waiting) % kChunksPerJob] = std::move(chunk);
        ++job.waiting;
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
