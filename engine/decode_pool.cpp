// SPDX-License-Identifier: MIT
#include "engine/decode_pool.h"

#include <bzlib.h>
#include <cstddef>
#include <new>
#include <system_error>
#include <utility>

DecodePool::DecodePool(unsigned workers) {
    try {
        m_threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i)
            m_threads.emplace_back(&DecodePool::Work, this);
    } catch (const std::system_error&) {
        // Whatever started is enough; with nothing started the caller decodes
        // without the pool.
        if (m_threads.empty())
            throw;
    } catch (...) {
        // Out of memory: the threads that started must end before the pool
        // is gone.
        Stop();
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
    m_forWorkers.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void DecodePool::Submit(std::vector<char> stream) {
    auto job = std::make_unique<Job>();
    job->stream = std::move(stream);
    {
        const std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_forWorkers.notify_one();
}

DecodePool::Result DecodePool::Take(std::vector<char>& chunk) {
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

void DecodePool::Work() {
    while (Job* job = NextJob())
        Decode(*job);
}

// The oldest job no worker has started, once there is one; null when stopping.
DecodePool::Job* DecodePool::NextJob() {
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

namespace {

// libbzip2's decoding state, ended on every path.
struct Decoder {
    bz_stream z{};
    int init = BZ2_bzDecompressInit(&z, 0, 0);
    ~Decoder() {
        if (init == BZ_OK)
            BZ2_bzDecompressEnd(&z);
    }
};

} // namespace

// Decodes the job's stream, handing its expansion over chunk by chunk. The
// stream must end exactly where its bytes end: anything else means the block
// was cut in the wrong place or is damaged.
void DecodePool::Decode(Job& job) {
    try {
        Decoder decoder;
        if (decoder.init != BZ_OK)
            return Finish(job, decoder.init == BZ_MEM_ERROR ? Result::noMemory : Result::damaged);
        bz_stream& z = decoder.z;
        z.next_in = job.stream.data();
        z.avail_in = static_cast<unsigned>(job.stream.size());
        for (;;) {
            // One call fills the chunk, ends the stream, or uses up the input.
            std::vector<char> chunk(kChunkSize);
            z.next_out = chunk.data();
            z.avail_out = static_cast<unsigned>(chunk.size());
            const int status = BZ2_bzDecompress(&z);
            if (m_stopping)
                return;
            if (status != BZ_OK && status != BZ_STREAM_END)
                return Finish(job, status == BZ_MEM_ERROR ? Result::noMemory : Result::damaged);
            const bool inputEndedInside = status == BZ_OK && z.avail_out > 0;
            chunk.erase(chunk.end() - static_cast<std::ptrdiff_t>(z.avail_out), chunk.end());
            if (!chunk.empty() && !Deliver(job, std::move(chunk)))
                return;
            if (status == BZ_STREAM_END)
                return Finish(job, z.avail_in == 0 ? Result::complete : Result::damaged);
            if (inputEndedInside)
                return Finish(job, Result::damaged);
        }
    } catch (const std::bad_alloc&) {
        Finish(job, Result::outOfMemory);
    }
}

bool DecodePool::Deliver(Job& job, std::vector<char> chunk) {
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

void DecodePool::Finish(Job& job, Result end) {
    {
        const std::lock_guard lock(m_lock);
        job.end = end;
        job.finished = true;
    }
    m_forOwner.notify_one();
}
