// SPDX-License-Identifier: MIT
// Writes the seed corpus of the block decoder's target into the folder given
// as the only argument: one-block streams of every block size and of the
// kinds of data that reach every part of the decoder (runs, one byte only,
// all 256 byte values, incompressible bytes), each a few kilobytes at most.
#include "fuzz/seed_corpus.h"

#include <string>

namespace {

std::string Noisy(std::size_t size, unsigned seed, unsigned spread) {
    std::string bytes;
    unsigned state = seed;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>((state >> 16) % spread));
    }
    return bytes;
}

// Runs of every length up to 300, so every run count is met.
std::string Runs(std::size_t size) {
    std::string bytes;
    for (std::size_t length = 1; bytes.size() < size; length = length % 300 + 1)
        bytes.append(length, static_cast<char>('a' + length % 3));
    return bytes.substr(0, size);
}

std::string GribLike(std::size_t size) {
    std::string bytes = "GRIB";
    unsigned state = 7;
    for (int i = 0; bytes.size() + 4 < size; ++i) {
        state = state * 1103515245u + 12345u;
        const int value = 3000 + (i % 97) * 20 + static_cast<int>((state >> 16) % 9);
        bytes.push_back(static_cast<char>(value >> 8));
        bytes.push_back(static_cast<char>(value & 0xFF));
    }
    return bytes + "7777";
}

Seeds BlockSeeds() {
    std::string allBytes;
    for (int i = 0; i < 512; ++i)
        allBytes.push_back(static_cast<char>(i * 7));
    Seeds seeds = {
        {"one-byte", Bz2Compress("G", 9)},
        {"four-equal", Bz2Compress("GGGG", 1)},
        {"five-equal", Bz2Compress("GGGGG", 1)},
        {"long-run", Bz2Compress(std::string(100000, '\0'), 1)},
        {"runs", Bz2Compress(Runs(6000), 2)},
        {"all-bytes", Bz2Compress(allBytes, 3)},
        {"random", Bz2Compress(Noisy(2000, 1, 256), 4)},
        {"few-symbols", Bz2Compress(Noisy(4000, 2, 3), 5)},
        {"text", Bz2Compress("the wind at 850 hPa over the sea, the wind at 500 hPa over land", 6)},
    };
    for (int level = 1; level <= 9; ++level)
        seeds.emplace_back(
            "grib-like-" + std::to_string(level),
            Bz2Compress(GribLike(1000 + 300 * static_cast<std::size_t>(level)), level));
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    return WriteSeedCorpus(argc, argv, BlockSeeds);
}
