// SPDX-License-Identifier: MIT
#include "fuzz/seed_corpus.h"

#include <bzlib.h>
#include <cstdio>
#include <fstream>
#include <stdexcept>

// Each seed file is opened with truncation, so a rerun overwrites it. Writing stops at the first
// seed that fails, and the seeds written before it stay in the folder.
int WriteSeedCorpus(int argc, char** argv, Seeds (*make)()) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& [name, bytes] : make()) {
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The check also catches a file that could not be opened, because a write on a failed
        // stream does nothing and leaves it failed.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}

std::string Message(std::size_t size, unsigned seed) {
    std::string bytes = "GRIB";
    unsigned state = seed;
    // The digits stop four bytes short of `size` so that "7777" ends exactly there. For example,
    // size 10 gives "GRIB", two digits, then "7777". Any size of 8 or less gives the 8 bytes
    // "GRIB7777".
    while (bytes.size() + 4 < size) {
        state = state * 1103515245u + 12345u;
        // This is a linear congruential step. Taking bits from 16 upward avoids the short cycles
        // of its low bits, and % 8 keeps each byte in '0'..'7'.
        bytes += static_cast<char>('0' + (state >> 16) % 8);
    }
    return bytes + "7777";
}

std::string Periodic(std::size_t size, unsigned seed) {
    // The 997-byte period is repeated and then cut to exactly `size`, so size 0 gives an empty
    // string.
    std::string period = Message(997, seed), bytes;
    while (bytes.size() < size)
        bytes += period;
    return bytes.substr(0, size);
}

std::string Flip(std::string bytes, std::size_t at) {
    // XOR with 0x20 flips bit 5. For example, at 1000 on a 997-byte string it flips the byte at
    // index 3.
    bytes[at % bytes.size()] = static_cast<char>(bytes[at % bytes.size()] ^ 0x20);
    return bytes;
}

std::string Bz2Compress(const std::string& plain, int blockSize) {
    // Size plus 1% plus 600 is libbzip2's documented worst-case output for buffer-to-buffer
    // compression. `length` goes in as that capacity and comes back as the bytes actually written.
    unsigned length = static_cast<unsigned>(plain.size() + plain.size() / 100 + 601);
    std::string out(length, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                 static_cast<unsigned>(plain.size()), blockSize, 0, 0) != BZ_OK)
        throw std::runtime_error("compression failed");
    out.resize(length);
    return out;
}
