// SPDX-License-Identifier: MIT
// The expansion of arbitrary bytes on every path: our block decoder on the
// run's thread and on workers, and libbzip2 alone, the referee. For every
// input each path must either
// write exactly what an independent decode of all its streams gives, and
// report success, or report failure and leave the file at the target path as
// it was; it must never crash, hang, leak memory or descriptors, change its
// source or leave a temporary file.
#include "engine/expansion/bzip2/bz2_expander.h"
#include "fuzz/bz2_memory_cache.h"
#include "fuzz/expansion_workspace.h"

#include <bzlib.h>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Inputs that expand to more than this are passed over: a few kilobytes can
// expand to gigabytes, which tells nothing new and only slows the search.
constexpr std::size_t kLargestExpansion = 1 << 20;

// Decodes `data` in memory with libbzip2's low-level interface: one stream
// after another, each to its end. Bytes after a complete stream that do not
// begin another (the library finds no stream signature) are ignored; a
// stream that begins and does not end properly, or no stream at all, is a
// failure.
Verdict Decode(const std::uint8_t* data, std::size_t size, std::string& out) {
    std::size_t offset = 0;
    for (int stream = 0;; ++stream) {
        bz_stream z{};
        UseMemoryCache(z);
        if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
            std::abort();
        z.next_in = const_cast<char*>(reinterpret_cast<const char*>(data + offset));
        z.avail_in = static_cast<unsigned>(size - offset);
        int status;
        for (;;) {
            char piece[65536];
            z.next_out = piece;
            z.avail_out = sizeof piece;
            status = BZ2_bzDecompress(&z);
            out.append(piece, sizeof piece - z.avail_out);
            if (out.size() > kLargestExpansion) {
                BZ2_bzDecompressEnd(&z);
                return Verdict::skipped;
            }
            // BZ_OK with room left over: the input ended inside the stream.
            if (status != BZ_OK || z.avail_out != 0)
                break;
        }
        const std::size_t rest = z.avail_in;
        BZ2_bzDecompressEnd(&z);
        if (status == BZ_STREAM_END) {
            offset = size - rest;
            if (offset == size)
                return Verdict::complete;
            continue;
        }
        if (status == BZ_DATA_ERROR_MAGIC && stream > 0)
            return Verdict::complete;
        return Verdict::failed;
    }
}

// The ways the expander can expand a source.
enum class Path {
    thisThread,   // our block decoder on the run's thread
    workers,      // our block decoder on two workers
    libbzip2Alone // the referee
};

int ExpandOn(Path path, const std::string& source, const std::string& target) {
    if (path == Path::libbzip2Alone)
        return ExpandWithLibbzip2(source.c_str(), target.c_str());
    CBz2Expander expander;
    expander.SetWorkerCount(path == Path::thisThread ? 1 : 2);
    return expander.Expand(source.c_str(), target.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ExpansionWorkspace work("expand_fuzzer", "run.grb.bz2");
    std::string expected;
    const Verdict verdict = Decode(data, size, expected);
    if (verdict == Verdict::skipped)
        return 0;

    // The block pipeline on this thread (one worker) and on workers, and the
    // expansion with libbzip2 alone, must all agree with the decode, and so
    // with each other.
    work.WriteSource(data, size);
    for (const Path path : {Path::thisThread, Path::workers, Path::libbzip2Alone}) {
        work.WriteEarlierTarget();
        const int result = ExpandOn(path, work.Source(), work.Target());
        work.CheckExpansion(verdict, result, expected, data, size);
    }
    return 0;
}
