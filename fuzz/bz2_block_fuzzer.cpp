// SPDX-License-Identifier: MIT
// Our block decoder on arbitrary bytes, with libbzip2 as the referee: when
// ours verifies a block, libbzip2 must expand the same bytes to exactly the
// same output. Ours may refuse anything; it must never crash, read out of
// bounds or verify other bytes.
#include "engine/bz2_block_decoder.h"

#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Inputs whose expansion grows past this are passed over: they tell nothing
// new and only slow the search.
constexpr std::size_t kLargestExpansion = 4 << 20;

// libbzip2's working memory kept from one input to the next, so that
// AddressSanitizer does not map and poison megabytes anew for each.
class MemoryCache {
public:
    MemoryCache() = default;
    MemoryCache(const MemoryCache&) = delete;
    MemoryCache& operator=(const MemoryCache&) = delete;
    ~MemoryCache() {
        for (const auto& [bytes, memory] : m_spare)
            std::free(memory);
    }

    static void* Allocate(void* opaque, int items, int size) {
        auto& cache = *static_cast<MemoryCache*>(opaque);
        const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
        auto spare = cache.m_spare.find(bytes);
        void* memory = nullptr;
        if (spare != cache.m_spare.end()) {
            memory = spare->second;
            cache.m_spare.erase(spare);
        } else {
            memory = std::malloc(bytes);
        }
        if (memory != nullptr)
            cache.m_sizes[memory] = bytes;
        return memory;
    }
    static void Free(void* opaque, void* memory) {
        auto& cache = *static_cast<MemoryCache*>(opaque);
        const auto size = cache.m_sizes.find(memory);
        if (size == cache.m_sizes.end())
            std::abort();
        cache.m_spare.emplace(size->second, memory);
        cache.m_sizes.erase(size);
    }

private:
    std::multimap<std::size_t, void*> m_spare;
    std::map<void*, std::size_t> m_sizes;
};

// libbzip2's expansion of the one stream `data` holds, with nothing after
// it; false when it refuses or the expansion grows too large.
bool LibExpand(const std::uint8_t* data, std::size_t size, std::string& out) {
    static MemoryCache cache;
    bz_stream z{};
    z.bzalloc = MemoryCache::Allocate;
    z.bzfree = MemoryCache::Free;
    z.opaque = &cache;
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
        std::abort();
    z.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
    z.avail_in = static_cast<unsigned>(size);
    std::vector<char> buffer(1 << 16);
    int status = BZ_OK;
    while (status == BZ_OK && out.size() <= kLargestExpansion) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<unsigned>(buffer.size());
        status = BZ2_bzDecompress(&z);
        out.append(buffer.data(), buffer.size() - z.avail_out);
        if (status == BZ_OK && z.avail_in == 0 && z.avail_out != 0)
            break;
    }
    BZ2_bzDecompressEnd(&z);
    return status == BZ_STREAM_END && z.avail_in == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bz2::BlockDecoder decoder;
    if (!decoder.Begin(data, size))
        return 0;
    // Output taken in pieces of a size the input picks, down to one byte.
    const std::size_t capacity = size < 2 ? 1 : 1 + (data[size - 1] ^ data[size - 2]) * 67;
    std::vector<char> buffer(capacity);
    std::string ours;
    while (const std::size_t n = decoder.Emit(buffer.data(), capacity)) {
        if (n > capacity)
            std::abort();
        ours.append(buffer.data(), n);
        if (ours.size() > kLargestExpansion)
            return 0;
    }
    if (!decoder.Verified())
        return 0;
    std::string theirs;
    if (!LibExpand(data, size, theirs)) {
        std::fprintf(stderr, "our decoder verified a block that libbzip2 refuses\n");
        std::abort();
    }
    if (ours != theirs) {
        std::fprintf(stderr, "our decoder verified %zu bytes, libbzip2 gives %zu others\n",
                     ours.size(), theirs.size());
        std::abort();
    }
    return 0;
}
