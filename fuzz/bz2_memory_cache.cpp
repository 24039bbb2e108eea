// SPDX-License-Identifier: MIT
#include "fuzz/bz2_memory_cache.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

// Blocks that libbzip2 gave back, kept for its next request of the same size;
// past eight spare blocks the oldest is freed.
class MemoryCache {
public:
    MemoryCache() = default;
    MemoryCache(const MemoryCache&) = delete;
    MemoryCache& operator=(const MemoryCache&) = delete;
    // Only spare blocks are freed here; blocks still in m_inUse are not.
    ~MemoryCache() {
        for (const auto& [memory, bytes] : m_spare)
            std::free(memory);
    }

    // A spare block of exactly the requested size is reused before malloc is asked; either way the
    // block is recorded with its size so Free can find it.
    static void* Allocate(void* opaque, int items, int size) {
        auto& cache = *static_cast<MemoryCache*>(opaque);
        const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
        // Spares are scanned oldest first, since Free appends to the end.
        for (auto block = cache.m_spare.begin(); block != cache.m_spare.end(); ++block) {
            if (block->second == bytes) {
                void* memory = block->first;
                cache.m_spare.erase(block);
                cache.m_inUse[memory] = bytes;
                return memory;
            }
        }
        void* memory = std::malloc(bytes);
        if (memory != nullptr)
            cache.m_inUse[memory] = bytes;
        return memory;
    }

    // A pointer this cache never handed out aborts the process; a known one moves to the back of
    // the spares.
    static void Free(void* opaque, void* memory) {
        auto& cache = *static_cast<MemoryCache*>(opaque);
        const auto block = cache.m_inUse.find(memory);
        if (block == cache.m_inUse.end())
            std::abort();
        cache.m_spare.emplace_back(*block);
        cache.m_inUse.erase(block);
        // On the ninth spare the front, oldest one is freed, keeping at most eight.
        if (cache.m_spare.size() > 8) {
            std::free(cache.m_spare.front().first);
            cache.m_spare.erase(cache.m_spare.begin());
        }
    }

private:
    std::vector<std::pair<void*, std::size_t>> m_spare;
    std::map<void*, std::size_t> m_inUse;
};

} // namespace

// The static cache serves every stream for the whole process, so its blocks outlive each decode.
void UseMemoryCache(bz_stream& stream) {
    static MemoryCache cache;
    stream.bzalloc = MemoryCache::Allocate;
    stream.bzfree = MemoryCache::Free;
    stream.opaque = &cache;
}
