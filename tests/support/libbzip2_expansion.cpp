// SPDX-License-Identifier: MIT
#include "tests/support/libbzip2_expansion.h"

#include <stdexcept>
#include <vector>

// libbzip2 is set up and fed the whole input at once. Output is drained in 64 KiB pieces into
// `out`, which is appended to, not cleared.
bool Libbzip2Expand(const char* data, std::size_t size, std::string& out, std::size_t largest,
                    void (*prepare)(bz_stream&)) {
    // Zero-initialised, so the memory-function fields stay null unless `prepare` sets them;
    // libbzip2 then uses its default allocator. `prepare` must run before BZ2_bzDecompressInit,
    // which reads those fields.
    bz_stream z{};
    if (prepare != nullptr)
        prepare(z);
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
        throw std::runtime_error("libbzip2 could not start");
    z.next_in = const_cast<char*>(data);
    z.avail_in = static_cast<unsigned>(size);
    std::vector<char> buffer(1 << 16);
    int status = BZ_OK;
    // The size check runs before each piece, so `out` can end up to one piece (65536 bytes) past
    // `largest` before the loop stops.
    while (status == BZ_OK && out.size() <= largest) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<unsigned>(buffer.size());
        status = BZ2_bzDecompress(&z);
        out.append(buffer.data(), buffer.size() - z.avail_out);
        // All the input taken and room left over: the stream is cut short.
        if (status == BZ_OK && z.avail_in == 0 && z.avail_out != 0)
            break;
    }
    BZ2_bzDecompressEnd(&z);
    // True only for a complete stream with no bytes after it. Trailing bytes leave avail_in
    // non-zero, and a stream cut short or stopped by the size check never reaches BZ_STREAM_END.
    return status == BZ_STREAM_END && z.avail_in == 0;
}
