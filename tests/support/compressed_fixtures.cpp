// SPDX-License-Identifier: MIT
#include "tests/support/compressed_fixtures.h"

#include "tests/support/test_files.h"

#include <cstdlib>
#include <lzma.h>
#include <stdexcept>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

// Window bits 15 + 16 ask zlib for a gzip wrapper. The output, sized by deflateBound, takes the
// whole input in one Z_FINISH call, and anything short of Z_STREAM_END is a failure.
std::string GzipCompress(const std::string& plain) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start");
    std::string packed(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    const int status = deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("gzip compression failed");
    return packed;
}

// A nonzero blockSize takes the threaded encoder with one thread, which cuts blocks of that size;
// zero takes the plain encoder. Both use preset 1 and a CRC64 check.
std::string XzCompress(const std::string& plain, std::size_t blockSize) {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_mt options{};
    options.threads = 1;
    options.block_size = blockSize;
    options.preset = 1;
    options.check = LZMA_CHECK_CRC64;
    const lzma_ret started = blockSize > 0 ? lzma_stream_encoder_mt(&z, &options)
                                           : lzma_easy_encoder(&z, 1, LZMA_CHECK_CRC64);
    if (started != LZMA_OK)
        throw std::runtime_error("liblzma cannot start");
    std::string packed(lzma_stream_buffer_bound(plain.size()) + 4096, '\0');
    z.next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
    z.avail_in = plain.size();
    z.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    z.avail_out = packed.size();
    // lzma_code can return LZMA_OK before the stream is done, so it runs until it reports anything
    // else, and only LZMA_STREAM_END counts as success.
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK)
        status = lzma_code(&z, LZMA_FINISH);
    packed.resize(z.total_out);
    lzma_end(&z);
    if (status != LZMA_STREAM_END)
        throw std::runtime_error("xz compression failed");
    return packed;
}

namespace {

// The bytes liblzma wrote into the start of `buffer`.
std::string Bytes(const std::uint8_t* buffer, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

} // namespace

// Writes the stream by hand: a header, each block's header and body, an index liblzma builds from
// the blocks' sizes, and a footer giving the index size, all with a CRC64 check.
std::string XzStreamOfBlocks(const std::vector<XzPiece>& pieces) {
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = LZMA_CHECK_CRC64;
    std::uint8_t edge[LZMA_STREAM_HEADER_SIZE];
    if (lzma_stream_header_encode(&flags, edge) != LZMA_OK)
        throw std::runtime_error("liblzma cannot write a stream header");
    std::string stream = Bytes(edge, sizeof edge);

    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_index* index = lzma_index_init(nullptr);
    // A piece like the one before is not compressed again.
    const std::string* before = nullptr;
    lzma_block block{};
    std::string body;
    lzma_vli unpaddedBody = 0, uncompressed = 0;
    for (const XzPiece& piece : pieces) {
        // The block as a whole, then its header rewritten as the piece asks:
        // the data, padding and check stay the same either way.
        if (before == nullptr || *before != piece.plain) {
            block = {};
            block.check = flags.check;
            block.filters = filters;
            std::string packed(lzma_block_buffer_bound(piece.plain.size()), '\0');
            std::size_t size = 0;
            if (lzma_block_buffer_encode(
                    &block, nullptr, reinterpret_cast<const std::uint8_t*>(piece.plain.data()),
                    piece.plain.size(), reinterpret_cast<std::uint8_t*>(packed.data()), &size,
                    packed.size()) != LZMA_OK)
                throw std::runtime_error("liblzma cannot write a block");
            // The body is everything after the header that lzma_block_buffer_encode wrote:
            // compressed data, padding and check. unpaddedBody leaves out the padding.
            body = packed.substr(block.header_size, size - block.header_size);
            unpaddedBody = lzma_block_unpadded_size(&block) - block.header_size;
            uncompressed = block.uncompressed_size;
        }
        before = &piece.plain;
        // A block header's compressed size counts neither the header nor the check, so the 8-byte
        // CRC64 check is taken off: an unpaddedBody of 108 gives 100.
        block.compressed_size = unpaddedBody - lzma_check_size(flags.check);
        block.uncompressed_size = uncompressed;
        if (!piece.sizesRecorded) {
            block.compressed_size = LZMA_VLI_UNKNOWN;
            block.uncompressed_size = LZMA_VLI_UNKNOWN;
        }
        // lzma_block_header_size sets header_size for the sizes now in `block`, so a header
        // without sizes can be shorter than the one encoded along with the body.
        std::uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
        if (lzma_block_header_size(&block) != LZMA_OK ||
            lzma_block_header_encode(&block, header) != LZMA_OK)
            throw std::runtime_error("liblzma cannot write a block header");
        stream += Bytes(header, block.header_size) + body;
        // The index takes the rewritten header's size plus the unpadded body, and the uncompressed
        // size, even when the header leaves both sizes out.
        if (lzma_index_append(index, nullptr, block.header_size + unpaddedBody, uncompressed) !=
            LZMA_OK)
            throw std::runtime_error("liblzma cannot add to an index");
    }
    std::string indexBytes(lzma_index_size(index), '\0');
    std::size_t indexSize = 0;
    const lzma_ret indexed = lzma_index_buffer_encode(
        index, reinterpret_cast<std::uint8_t*>(indexBytes.data()), &indexSize, indexBytes.size());
    // backward_size, the index size the footer records, is read before lzma_index_end frees the
    // index.
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    if (indexed != LZMA_OK || lzma_stream_footer_encode(&flags, edge) != LZMA_OK)
        throw std::runtime_error("liblzma cannot write an index or a footer");
    return stream + indexBytes + Bytes(edge, sizeof edge);
}

// Finds the index through the footer in the last LZMA_STREAM_HEADER_SIZE bytes: it begins
// backward_size bytes before the footer. Block n is reached with n + 1 steps of the iterator, so n
// = 0 takes one step, to the first block.
std::size_t XzBlockStart(const std::string& xz, std::size_t n) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(xz.data());
    lzma_stream_flags footer;
    if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE ||
        lzma_stream_footer_decode(&footer, bytes + xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        throw std::runtime_error("no xz stream footer");
    const std::size_t indexStart = xz.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
    lzma_index* index = nullptr;
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t at = indexStart;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &at,
                                 xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        throw std::runtime_error("no xz index");
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    bool missing = false;
    for (std::size_t i = 0; i <= n && !missing; ++i)
        missing = lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK);
    // Read before the index is freed. A missing block is reported only afterwards, so the index is
    // freed either way.
    const lzma_vli start = iter.block.compressed_file_offset;
    lzma_index_end(index, nullptr);
    if (missing)
        throw std::runtime_error("the xz stream has fewer blocks");
    return start;
}

// Decodes the footer and adds 4 to its index size, keeping the multiple of four that the footer
// encoding requires. It then encodes the footer again, so its CRC matches, and keeps the rest of
// `xz` as it is.
std::string XzWithIndexSizeWrong(const std::string& xz) {
    const std::size_t at = xz.size() - LZMA_STREAM_HEADER_SIZE;
    lzma_stream_flags footer;
    std::uint8_t edge[LZMA_STREAM_HEADER_SIZE];
    if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE ||
        lzma_stream_footer_decode(&footer, reinterpret_cast<const std::uint8_t*>(xz.data()) + at) !=
            LZMA_OK)
        throw std::runtime_error("no xz stream footer");
    footer.backward_size += 4;
    if (lzma_stream_footer_encode(&footer, edge) != LZMA_OK)
        throw std::runtime_error("liblzma cannot write a footer");
    return xz.substr(0, at) + Bytes(edge, sizeof edge);
}

// The checksum flag ends the frame with a checksum. One ZSTD_compress2 call into a buffer of
// ZSTD_compressBound bytes writes the whole frame, and the context is freed before the error
// check, so it is freed either way.
std::string ZstdCompress(const std::string& plain) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context, packed.data(), packed.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd compression failed");
    packed.resize(size);
    return packed;
}

// Passes input and output through files in a ScopedTempDir, with their paths in single quotes. The
// status is -1 when std::system reports no normal exit.
ToolRun RunTool(const std::string& command, const std::string& input) {
    const ScopedTempDir dir;
    WriteFile(dir / "in", input);
    const std::string line =
        command + " <'" + (dir / "in") + "' >'" + (dir / "out") + "' 2>/dev/null";
    const int status = std::system(line.c_str());
    ToolRun run;
    run.output = ReadFile(dir / "out");
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
