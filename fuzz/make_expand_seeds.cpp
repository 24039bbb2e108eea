// SPDX-License-Identifier: MIT
// Writes the seed corpus of the expansion target into the folder given as the
// only argument: small valid sources of one and many streams, and damaged,
// cut-short and foreign ones, each a few kilobytes at most.
#include "fuzz/seed_corpus.h"

#include <string>

namespace {

// The four sources are compressed once and reused, so every concatenation, cut and altered copy
// below starts from the same bytes. For example, "two-streams" is small followed by message, and
// "second-stream-cut-short" is small followed by the first third of message.
Seeds ExpandSeeds() {
    const std::string small = Bz2Compress("GRIB small message 7777");
    const std::string message = Bz2Compress(Message(3000, 1));
    const std::string other = Bz2Compress(Message(1500, 2), 1);
    // A 350000-byte input compressed with second argument 1 gives "blocks". Below it is cut at two
    // thirds, and altered 40 bytes from its start, at its middle and 40 bytes from its end.
    const std::string blocks = Bz2Compress(Periodic(350000, 3), 1);
    // "header-only", "not-bzip2" and "empty-file" are literal bytes with no compression.
    // "bad-block-size" puts "BZh0" in place of message's first four bytes and keeps the rest.
    return {
        {"empty-data", Bz2Compress("")},
        {"small", small},
        {"message", message},
        {"exact-piece", Bz2Compress(std::string(4096, 'G'))},
        {"long-runs", Bz2Compress(std::string(60000, '\0') + std::string(30000, 'x'))},
        {"block-size-1", other},
        {"two-streams", small + message},
        {"three-streams", other + Bz2Compress("") + small},
        {"trailing-garbage", small + "garbage after the stream"},
        {"trailing-zeros", small + std::string(16, '\0')},
        {"trailing-partial-header", small + "BZh"},
        {"cut-short", message.substr(0, message.size() / 2)},
        {"cut-before-end-marker", message.substr(0, message.size() - 6)},
        {"damaged-block", Flip(message, message.size() / 2)},
        {"damaged-stream-crc", Flip(message, message.size() - 2)},
        {"second-stream-cut-short", small + message.substr(0, message.size() / 3)},
        {"second-stream-damaged", small + Flip(message, message.size() / 3)},
        {"many-blocks", blocks},
        {"many-blocks-and-a-stream", blocks + small},
        {"many-blocks-cut-short", blocks.substr(0, blocks.size() * 2 / 3)},
        {"many-blocks-damaged-first", Flip(blocks, 40)},
        {"many-blocks-damaged-middle", Flip(blocks, blocks.size() / 2)},
        {"many-blocks-damaged-last", Flip(blocks, blocks.size() - 40)},
        {"header-only", "BZh9"},
        {"bad-block-size", "BZh0" + message.substr(4)},
        {"not-bzip2", "GRIB plain data 7777"},
        {"empty-file", ""},
    };
}

} // namespace

// The builder is passed uncalled, and WriteSeedCorpus's result becomes the exit status.
int main(int argc, char** argv) {
    return WriteSeedCorpus(argc, argv, ExpandSeeds);
}
