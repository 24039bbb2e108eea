// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Compressed fixtures made with each form's library at test time.

// One gzip member holding `plain`, made with zlib.
std::string GzipCompress(const std::string& plain);

// One .xz stream holding `plain`, made with liblzma; with `blockSize` set, in
// blocks of that many bytes whose headers record their sizes, as a threaded
// xz writes them.
std::string XzCompress(const std::string& plain, std::size_t blockSize = 0);

// One .xz stream, written block by block with liblzma, a block holding each
// of `pieces` in turn; a block's header records its compressed and
// uncompressed sizes when `sizesRecorded` says so, as `xz -T` writes them,
// and none otherwise, as one-thread xz writes them.
struct XzPiece {
    std::string plain;
    bool sizesRecorded;
};
std::string XzStreamOfBlocks(const std::vector<XzPiece>& pieces);

// Where block `n` (from 0) of the one-stream .xz data `xz` begins, as its
// index says.
std::size_t XzBlockStart(const std::string& xz, std::size_t n);

// The one-stream .xz data `xz` with its footer rewritten, checksum and all,
// to give the index a size four bytes larger than it has.
std::string XzWithIndexSizeWrong(const std::string& xz);

// One zstd frame holding `plain`, with a checksum, made with libzstd.
std::string ZstdCompress(const std::string& plain);

// The output of `command` run by the shell with `input` on its standard input
// and its error output discarded, and its exit status.
struct ToolRun {
    std::string output;
    int status = -1;
};
ToolRun RunTool(const std::string& command, const std::string& input);
