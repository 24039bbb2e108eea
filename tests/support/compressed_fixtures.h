// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// Compressed fixtures made with each form's library at test time.

// One gzip member holding `plain`, made with zlib.
std::string GzipCompress(const std::string& plain);

// One .xz stream holding `plain`, made with liblzma; with `blockSize` set, in
// blocks of that many bytes whose headers record their sizes, as a threaded
// xz writes them.
std::string XzCompress(const std::string& plain, std::size_t blockSize = 0);

// One zstd frame holding `plain`, with a checksum, made with libzstd.
std::string ZstdCompress(const std::string& plain);

// The output of `command` run by the shell with `input` on its standard input
// and its error output discarded, and its exit status.
struct ToolRun {
    std::string output;
    int status = -1;
};
ToolRun RunTool(const std::string& command, const std::string& input);
