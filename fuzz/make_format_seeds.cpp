// SPDX-License-Identifier: MIT
// Writes the seed corpus of one form's expansion target (GRIBJOIN_FUZZ_FORM:
// 1 gzip, 2 xz, 3 zstd) into the folder given as the only argument: small
// valid sources of one and several members, streams, blocks or frames, and
// damaged, cut-short and trailing ones, each a few kilobytes at most.
#include "fuzz/seed_corpus.h"

#include <cstdint>
#include <lzma.h>
#include <stdexcept>
#include <string>
#include <zlib.h>
#include <zstd.h>

namespace {

#if GRIBJOIN_FUZZ_FORM == 1
// The block-size argument is ignored here. windowBits 15 + 16 makes zlib write a gzip wrapper
// rather than a zlib one, so each call yields exactly one gzip member.
std::string Compress(const std::string& plain, std::size_t = 0) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start");
    // deflateBound is the most deflate can write for plain.size() bytes. A single Z_FINISH call
    // therefore has room to end the member, and anything but Z_STREAM_END throws.
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("compression failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
#elif GRIBJOIN_FUZZ_FORM == 2
// A blockSize of 0 uses the single-threaded easy encoder at preset 0 with a CRC64 check. Any other
// value uses the threaded encoder with one thread, which cuts the input into blocks of blockSize
// bytes with CRC32 checks. For example, 90000 bytes in 20000-byte blocks gives four full blocks
// and one of 10000.
std::string Compress(const std::string& plain, std::size_t blockSize = 0) {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_mt options{};
    options.threads = 1;
    options.block_size = blockSize;
    options.preset = 0;
    options.check = LZMA_CHECK_CRC32;
    if ((blockSize > 0 ? lzma_stream_encoder_mt(&z, &options)
                       : lzma_easy_encoder(&z, 0, LZMA_CHECK_CRC64)) != LZMA_OK)
        throw std::runtime_error("liblzma cannot start");
    // lzma_stream_buffer_bound plus 4096 bytes of room. The loop calls lzma_code with LZMA_FINISH
    // while it returns LZMA_OK, and any final status other than LZMA_STREAM_END throws.
    std::string out(lzma_stream_buffer_bound(plain.size()) + 4096, '\0');
    z.next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
    z.avail_in = plain.size();
    z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    z.avail_out = out.size();
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK)
        status = lzma_code(&z, LZMA_FINISH);
    if (status != LZMA_STREAM_END)
        throw std::runtime_error("compression failed");
    out.resize(z.total_out);
    lzma_end(&z);
    return out;
}
#elif GRIBJOIN_FUZZ_FORM == 3
// One frame at level 3 in a single call, into a buffer sized by ZSTD_compressBound. The block-size
// argument is ignored.
std::string Compress(const std::string& plain, std::size_t = 0) {
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
    if (ZSTD_isError(n))
        throw std::runtime_error("compression failed");
    out.resize(n);
    return out;
}
#else
#error "GRIBJOIN_FUZZ_FORM must be 1, 2 or 3"
#endif

// small and message are built once, so the concatenated, cut and altered seeds below share their
// bytes.
Seeds FormSeeds() {
    const std::string small = Compress("GRIB small message 7777");
    const std::string message = Compress(Message(3000, 1));
    // Several blocks for xz; for the others, several members or frames.
    std::string many;
    // For gzip and zstd, many becomes four members or frames of 20000 bytes each, using Periodic's
    // second argument 0 to 3. For xz (form 2) the loop appends only empty strings.
    for (unsigned i = 0; i < 4; ++i)
        many += GRIBJOIN_FUZZ_FORM == 2 ? std::string() : Compress(Periodic(20000, i));
    // Reached only for xz, where many is still empty: it becomes one stream of 90000 bytes in
    // 20000-byte blocks.
    if (many.empty())
        many = Compress(Periodic(90000, 3), 20000);
    // "trailing-byte" appends one nonzero byte, which the gzip decode in memory counts as a
    // failure. "trailing-header" appends the first six bytes of small, the start of another member
    // or frame cut short. "cut-in-trailer" drops the last three bytes, which for gzip lie inside
    // its eight-byte trailer.
    return {
        {"empty-data", Compress("")},
        {"small", small},
        {"message", message},
        {"long-runs", Compress(std::string(60000, '\0') + std::string(30000, 'x'))},
        {"two", small + message},
        {"three", message + Compress("") + small},
        {"many", many},
        {"many-and-one", many + small},
        {"many-damaged-middle", Flip(many, many.size() / 2)},
        {"many-cut-short", many.substr(0, many.size() * 2 / 3)},
        {"trailing-garbage", small + "garbage after the end"},
        {"trailing-zeros", small + std::string(16, '\0')},
        {"trailing-byte", small + "g"},
        {"trailing-header", small + small.substr(0, 6)},
        {"cut-short", message.substr(0, message.size() / 2)},
        {"cut-in-trailer", message.substr(0, message.size() - 3)},
        {"damaged-header", Flip(message, 3)},
        {"damaged-data", Flip(message, message.size() / 2)},
        {"damaged-check", Flip(message, message.size() - 5)},
        {"second-damaged", small + Flip(message, message.size() / 3)},
        {"not-compressed", "GRIB plain data 7777"},
        {"empty-file", ""},
    };
}

} // namespace

// The builder is passed uncalled, and WriteSeedCorpus's result becomes the exit status.
int main(int argc, char** argv) {
    return WriteSeedCorpus(argc, argv, FormSeeds);
}
