// SPDX-License-Identifier: MIT
#include "engine/expansion/forms/gzip_decoder.h"

#include "engine/expansion/source_buffer.h"

#include <cstdint>
#include <memory>
#define ZLIB_CONST // the compressed bytes are read, never written
#include <zlib.h>

namespace {

constexpr std::size_t kReadSize = 256 << 10;
constexpr std::size_t kPieceSize = 256 << 10;
// zlib's window bits for deflate data wrapped as a gzip member, nothing else.
constexpr int kGzipOnly = 15 + 16;

// zlib's decoding state, ended on every path.
struct Inflater {
    z_stream z{};
    int init = inflateInit2(&z, kGzipOnly);
    ~Inflater() {
        if (init == Z_OK)
            inflateEnd(&z);
    }
};

// One member from the start of `input`; true when it ended with its checks
// passed and every byte was written.
bool ExpandMember(Inflater& inflater, SourceBuffer& input, ExpandedOutput& out,
                  unsigned char* piece) {
    z_stream& z = inflater.z;
    for (;;) {
        if (input.Held() == 0 && !input.Fill(1))
            return false; // cut short, or the read failed
        z.next_in = input.Bytes();
        z.avail_in = static_cast<uInt>(input.Held());
        z.next_out = piece;
        z.avail_out = static_cast<uInt>(kPieceSize);
        const int status = inflate(&z, Z_NO_FLUSH);
        input.Use(input.Held() - z.avail_in);
        if (!out.Write(piece, kPieceSize - z.avail_out))
            return false;
        if (status == Z_STREAM_END)
            return true;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return false;
    }
}

// What may follow a member, as the gzip tool tells it from the next two bytes.
enum class Next { nothing, member, ignored, failure };

Next WhatFollows(SourceBuffer& input) {
    if (!input.Fill(1))
        return input.ReadFailed() ? Next::failure : Next::nothing;
    const std::uint8_t first = input.Bytes()[0];
    if (!input.Fill(2))
        return input.ReadFailed() || first != 0 ? Next::failure : Next::ignored;
    const std::uint8_t second = input.Bytes()[1];
    if (first == 0x1f && second == 0x8b)
        return Next::member;
    // Early gzip, pack, compress and LZH: the tool would decode them, zlib cannot.
    if (first == 0x1f && (second == 0x9e || second == 0x1e || second == 0x9d || second == 0xa0))
        return Next::failure;
    return Next::ignored;
}

} // namespace

bool GzipDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    SourceBuffer input(in, kReadSize);
    Inflater inflater;
    if (inflater.init != Z_OK)
        return false;
    const auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
    // The first member must be there: an empty source is no gzip data.
    Next next = Next::member;
    while (next == Next::member) {
        if (!ExpandMember(inflater, input, out, piece.get()))
            return false;
        inflateReset(&inflater.z);
        next = WhatFollows(input);
    }
    return next != Next::failure;
}
