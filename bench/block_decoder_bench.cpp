// SPDX-License-Identifier: MIT
// Times the block decoder against libbzip2 on one thread: the blocks of a
// .bz2 file are cut and wrapped as the parallel expansion does, then each side
// decodes every block, the output discarded, several rounds in turn.
//
//   gribjoin-block-decoder-bench FILE [ROUNDS]
//
// Prints, per side, the median speed in MB/s of output (10^6 bytes) per second
// of the thread's CPU time, and for
// our decoder the share of the time before the first byte (Begin: the bit
// reading, Huffman, move-to-front and the chain's links) and in Emit (the
// chain walked, the runs undone, the CRC).

#include "engine/expansion/bzip2/bz2_block_decoder.h"
#include "tests/support/bz2_block_cutting.h"

#include <algorithm>
#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

namespace {

// The thread's own CPU time: on a shared machine the wall clock also counts
// the time other programs hold the core.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Round {
    double seconds;
    double beginSeconds;
    std::uint64_t bytes;
};

Round OursRound(bz2::BlockDecoder& decoder, const std::vector<std::string>& blocks,
                std::vector<char>& out) {
    Round r{0, 0, 0};
    const double start = CpuSeconds();
    for (const auto& block : blocks) {
        const double before = CpuSeconds();
        if (!decoder.Begin(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()))
            throw std::runtime_error("our decoder refused a block");
        r.beginSeconds += CpuSeconds() - before;
        while (const std::size_t n = decoder.Emit(out.data(), out.size()))
            r.bytes += n;
        if (!decoder.Verified())
            throw std::runtime_error("our decoder did not verify a block");
    }
    r.seconds = CpuSeconds() - start;
    return r;
}

Round LibRound(const std::vector<std::string>& blocks, std::vector<char>& out) {
    Round r{0, 0, 0};
    const double start = CpuSeconds();
    for (const auto& block : blocks) {
        bz_stream z{};
        if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
            throw std::runtime_error("libbzip2 could not start");
        z.next_in = const_cast<char*>(block.data());
        z.avail_in = static_cast<unsigned>(block.size());
        int status = BZ_OK;
        while (status == BZ_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<unsigned>(out.size());
            status = BZ2_bzDecompress(&z);
            r.bytes += out.size() - z.avail_out;
        }
        BZ2_bzDecompressEnd(&z);
        if (status != BZ_STREAM_END)
            throw std::runtime_error("libbzip2 refused a block");
    }
    r.seconds = CpuSeconds() - start;
    return r;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.bz2 [ROUNDS]\n", argv[0]);
        return 2;
    }
    try {
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        const std::vector<std::string> blocks = CutBlocks(ReadWhole(argv[1]));
        bz2::BlockDecoder decoder;
        std::vector<char> out(1 << 20);
        std::vector<double> ours, oursBegin, lib;
        std::uint64_t bytes = 0;
        for (int i = 0; i < rounds; ++i) {
            const Round a = OursRound(decoder, blocks, out);
            const Round b = LibRound(blocks, out);
            if (a.bytes != b.bytes)
                throw std::runtime_error("the two sides gave different amounts");
            bytes = a.bytes;
            ours.push_back(a.seconds);
            oursBegin.push_back(a.beginSeconds);
            lib.push_back(b.seconds);
        }
        const double mb = static_cast<double>(bytes) / 1e6;
        std::printf("%zu blocks, %.1f MB of output, %d rounds (medians)\n", blocks.size(), mb,
                    rounds);
        std::printf("ours      %8.1f MB/s  (%.3f s: Begin %.3f s, Emit %.3f s)\n",
                    mb / Median(ours), Median(ours), Median(oursBegin),
                    Median(ours) - Median(oursBegin));
        std::printf("libbzip2  %8.1f MB/s  (%.3f s)\n", mb / Median(lib), Median(lib));
        std::printf("ratio     %8.2fx\n", Median(lib) / Median(ours));
        std::printf("best      ours %.1f MB/s, libbzip2 %.1f MB/s\n",
                    mb / *std::min_element(ours.begin(), ours.end()),
                    mb / *std::min_element(lib.begin(), lib.end()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
