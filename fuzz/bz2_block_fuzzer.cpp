// SPDX-License-Identifier: MIT
// Our block decoder on arbitrary bytes, with libbzip2 as the referee: when
// ours verifies a block, libbzip2 must expand the same bytes to exactly the
// same output. Ours may refuse anything; it must never crash, read out of
// bounds or verify other bytes.
#include "engine/expansion/bzip2/bz2_block_decoder.h"
#include "fuzz/bz2_memory_cache.h"
#include "tests/support/libbzip2_expansion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Inputs whose expansion grows past this are passed over: they tell nothing
// new and only slow the search.
constexpr std::size_t kLargestExpansion = 4 << 20;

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
    if (!Libbzip2Expand(reinterpret_cast<const char*>(data), size, theirs, kLargestExpansion,
                        UseMemoryCache)) {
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
