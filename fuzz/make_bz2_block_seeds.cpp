// SPDX-License-Identifier: MIT
// Writes the seed corpus of the block decoder's target into the folder given
// as the only argument: one-block streams of every block size and of the
// kinds of data that reach every part of the decoder (runs, one byte only,
// all 256 byte values, incompressible bytes), each a few kilobytes at most.
#include <bzlib.h>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Compress(const std::string& plain, int blockSize) {
    unsigned length = static_cast<unsigned>(plain.size() + plain.size() / 100 + 601);
    std::string out(length, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                 static_cast<unsigned>(plain.size()), blockSize, 0, 0) != BZ_OK)
        throw std::runtime_error("compression failed");
    out.resize(length);
    return out;
}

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string allBytes;
    for (int i = 0; i < 512; ++i)
        allBytes.push_back(static_cast<char>(i * 7));
    std::vector<std::pair<std::string, std::string>> seeds = {
        {"one-byte", Compress("G", 9)},
        {"four-equal", Compress("GGGG", 1)},
        {"five-equal", Compress("GGGGG", 1)},
        {"long-run", Compress(std::string(100000, '\0'), 1)},
        {"runs", Compress(Runs(6000), 2)},
        {"all-bytes", Compress(allBytes, 3)},
        {"random", Compress(Noisy(2000, 1, 256), 4)},
        {"few-symbols", Compress(Noisy(4000, 2, 3), 5)},
        {"text", Compress("the wind at 850 hPa over the sea, the wind at 500 hPa over land", 6)},
    };
    for (int level = 1; level <= 9; ++level)
        seeds.emplace_back("grib-like-" + std::to_string(level),
                           Compress(GribLike(1000 + 300 * static_cast<std::size_t>(level)), level));
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
