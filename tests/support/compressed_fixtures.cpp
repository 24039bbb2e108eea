// SPDX-License-Identifier: MIT
#include "tests/support/compressed_fixtures.h"

#include "tests/support/test_files.h"

#include <cstdlib>
#include <lzma.h>
#include <stdexcept>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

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
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK)
        status = lzma_code(&z, LZMA_FINISH);
    packed.resize(z.total_out);
    lzma_end(&z);
    if (status != LZMA_STREAM_END)
        throw std::runtime_error("xz compression failed");
    return packed;
}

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
