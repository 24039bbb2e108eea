// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The layout of bzip2 data that lets its blocks be decoded apart: a stream is
// a 4-byte header ("BZh" and the block size digit), blocks that each begin
// with a 48-bit signature and their own CRC, then a 48-bit end signature and
// the stream's CRC, padded to a whole byte. Signatures and CRCs sit at any bit
// position, since blocks are not padded. Bits are numbered from the first
// byte's most significant bit.
namespace bz2 {

constexpr std::uint64_t kBlockSignature = 0x314159265359;
constexpr std::uint64_t kEndSignature = 0x177245385090;
constexpr int kSignatureBits = 48;
constexpr int kCrcBits = 32;
constexpr std::size_t kHeaderSize = 4;

// `count` (at most 32) bits of `bytes` from bit `position`; bits past `size`
// bytes read as zeros.
std::uint32_t ReadBits(const std::uint8_t* bytes, std::size_t size, std::uint64_t position,
                       int count);

// A signature found in the data: where it begins, and which one it is.
struct Signature {
    std::uint64_t bit;
    bool end;
};

// The first block or end signature that begins at bit `from` or later and
// lies wholly within the `size` bytes. The signatures can also occur by
// chance inside compressed data; only decoding tells them apart.
std::optional<Signature> FindSignature(const std::uint8_t* bytes, std::size_t size,
                                       std::uint64_t from);

// Appends to `out` a stream of its own holding the one block in bits
// [begin, end) of `bytes`: a header with block size digit `level`, the block,
// an end signature and, as the stream's CRC, the block's own CRC, which is
// what a one-block stream carries.
void WrapBlock(const std::uint8_t* bytes, std::size_t size, std::uint64_t begin, std::uint64_t end,
               std::uint8_t level, std::vector<std::uint8_t>& out);

// The stream CRC after one more block with CRC `block`.
inline std::uint32_t CombineCrc(std::uint32_t stream, std::uint32_t block) {
    return ((stream << 1) | (stream >> 31)) ^ block;
}

} // namespace bz2
