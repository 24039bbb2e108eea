// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// What the seed makers share: the bytes their seeds are made of, and the
// writing of a corpus into the folder each is given.

// Seeds by file name.
using Seeds = std::vector<std::pair<std::string, std::string>>;

// The main function of a seed maker: with a folder as the only argument,
// writes into it every seed `make` gives, one file each, and returns 0; 1
// when a seed cannot be written, 2 (after the usage) without the one folder.
int WriteSeedCorpus(int argc, char** argv, Seeds (*make)());

// Bytes that compress a little: a GRIB-like message with a varying field.
std::string Message(std::size_t size, unsigned seed);

// A pseudo-random period repeated to `size` bytes: it fills several blocks,
// members or frames yet compresses to a few kilobytes, so an expansion on
// workers has blocks to share out.
std::string Periodic(std::size_t size, unsigned seed);

// `bytes` with one bit flipped at `at` (taken modulo their size).
std::string Flip(std::string bytes, std::size_t at);

// One bzip2 stream holding `plain`, made with libbzip2 at `blockSize` (1 to 9).
std::string Bz2Compress(const std::string& plain, int blockSize = 9);
