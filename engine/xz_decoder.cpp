// SPDX-License-Identifier: MIT
#include "engine/xz_decoder.h"

#include <algorithm>
#include <cstdint>
#include <lzma.h>
#include <memory>

namespace {

// Each read takes up to 256 KiB of compressed input, and each lzma_code call writes into a 1 MiB
// piece.
constexpr std::size_t kReadSize = 256 << 10;
constexpr std::size_t kPieceSize = 1 << 20;
// Without a memory size from the system, the threaded decoder may still
// hold this much in blocks before it falls back to one thread.
constexpr std::uint64_t kThreadingMemoryFallback = 512ull << 20;

// liblzma's decoding state, ended on every path.
struct Decoder {
    // LZMA_STREAM_INIT lets the destructor call lzma_end even when no decoder was started.
    lzma_stream z = LZMA_STREAM_INIT;
    ~Decoder() { lzma_end(&z); }
};

// One worker or fewer uses the single-threaded decoder with no memory limit; LZMA_CONCATENATED
// carries decoding across consecutive streams.
lzma_ret Start(lzma_stream& z, unsigned workers) {
    if (workers <= 1)
        return lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED);
    lzma_mt options{};
    options.flags = LZMA_CONCATENATED;
    // Capped at the CPU threads liblzma reports, or at workers when it reports 0: 8 workers on 4
    // threads gives 4.
    options.threads = std::min(workers, lzma_cputhreads() == 0 ? workers : lzma_cputhreads());
    options.timeout = 0;
    const std::uint64_t memory = lzma_physmem();
    // A quarter of physical memory, so 16 GiB allows 4 GiB of blocks; memlimit_stop at UINT64_MAX
    // keeps memory from ever failing the decode.
    options.memlimit_threading = memory == 0 ? kThreadingMemoryFallback : memory / 4;
    options.memlimit_stop = UINT64_MAX;
    return lzma_stream_decoder_mt(&z, &options);
}

} // namespace

bool XzDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    Decoder decoder;
    lzma_stream& z = decoder.z;
    lzma_ret started = Start(z, m_workers);
    if (started != LZMA_OK && m_workers > 1)
        started = Start(z, 1); // no worker could start: this thread decodes alone
    if (started != LZMA_OK)
        return false;

    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
    lzma_action action = LZMA_RUN;
    for (;;) {
        // Input is refilled only once it is used up; a read of 0 bytes switches to LZMA_FINISH,
        // and no read follows after that.
        if (z.avail_in == 0 && action == LZMA_RUN) {
            const long n = in.Read(input.get(), kReadSize);
            if (n < 0)
                return false;
            if (n == 0)
                action = LZMA_FINISH;
            z.next_in = input.get();
            z.avail_in = static_cast<std::size_t>(std::max(n, 0L));
        }
        z.next_out = piece.get();
        z.avail_out = kPieceSize;
        const lzma_ret status = lzma_code(&z, action);
        // The call's output, possibly none, is written before its status is checked, so the bytes
        // from the call that returns LZMA_STREAM_END are kept.
        if (!out.Write(piece.get(), kPieceSize - z.avail_out))
            return false;
        if (status == LZMA_STREAM_END)
            return true;
        if (status != LZMA_OK)
            return false;
    }
}
