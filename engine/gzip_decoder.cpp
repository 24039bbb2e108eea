// SPDX-License-Identifier: MIT
#include "engine/gzip_decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

constexpr std::size_t kReadSize = 256 << 10;
constexpr std::size_t kPieceSize = 256 << 10;
// zlib's window bits for deflate data wrapped as a gzip member, nothing else.
constexpr int kGzipOnly = 15 + 16;

// The compressed bytes read and not yet decoded.
class Buffered {
public:
    explicit Buffered(CompressedInput& in)
        : m_in(in), m_bytes(std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize)) {}

    // Makes at least `count` bytes available, reading as needed; false when
    // the source ends first. A read error is remembered.
    bool Have(std::size_t count) {
        while (Available() < count && !m_ended) {
            if (m_start > 0) {
                std::memmove(m_bytes.get(), m_bytes.get() + m_start, Available());
                m_end -= m_start;
                m_start = 0;
            }
            const long n = m_in.Read(m_bytes.get() + m_end, kReadSize - m_end);
            m_failed = n < 0;
            m_ended = n <= 0;
            if (n > 0)
                m_end += static_cast<std::size_t>(n);
        }
        return Available() >= count;
    }
    std::size_t Available() const { return m_end - m_start; }
    std::uint8_t* Data() { return m_bytes.get() + m_start; }
    std::uint8_t At(std::size_t i) const { return m_bytes[m_start + i]; }
    void Consume(std::size_t count) { m_start += count; }
    bool Failed() const { return m_failed; }

private:
    CompressedInput& m_in;
    // Never asked for more than fits: a member is decoded from what is
    // there, and at most two bytes are looked at beyond it.
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
    bool m_failed = false;
};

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
bool ExpandMember(Inflater& inflater, Buffered& input, ExpandedOutput& out, unsigned char* piece) {
    z_stream& z = inflater.z;
    for (;;) {
        if (input.Available() == 0 && !input.Have(1))
            return false; // cut short, or the read failed
        z.next_in = input.Data();
        z.avail_in = static_cast<uInt>(input.Available());
        z.next_out = piece;
        z.avail_out = static_cast<uInt>(kPieceSize);
        const int status = inflate(&z, Z_NO_FLUSH);
        input.Consume(input.Available() - z.avail_in);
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

Next WhatFollows(Buffered& input) {
    if (!input.Have(1))
        return input.Failed() ? Next::failure : Next::nothing;
    const std::uint8_t first = input.At(0);
    if (!input.Have(2))
        return input.Failed() || first != 0 ? Next::failure : Next::ignored;
    const std::uint8_t second = input.At(1);
    if (first == 0x1f && second == 0x8b)
        return Next::member;
    // Early gzip, pack, compress and LZH: the tool would decode them, zlib cannot.
    if (first == 0x1f && (second == 0x9e || second == 0x1e || second == 0x9d || second == 0xa0))
        return Next::failure;
    return Next::ignored;
}

} // namespace

bool GzipDecoder::Expand(CompressedInput& in, ExpandedOutput& out) {
    Buffered input(in);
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
