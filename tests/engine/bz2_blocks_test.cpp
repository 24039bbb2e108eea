// SPDX-License-Identifier: MIT
// Finding bzip2 signatures at any bit position, and wrapping a block as a
// stream of its own.
#include "engine/expansion/bzip2/bz2_blocks.h"
#include "tests/support/test_files.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// `count` bits of `value` written into `bytes` from bit `position`.
void PutBits(std::vector<std::uint8_t>& bytes, std::uint64_t position, std::uint64_t value,
             int count) {
    // Bits count from the most significant bit of each byte, so bit 0 is mask 0x80 of byte 0. Set
    // bits are only ORed in, so the buffer must start as zeros.
    for (int i = 0; i < count; ++i) {
        const std::uint64_t bit = position + static_cast<std::uint64_t>(i);
        if ((value >> (count - 1 - i)) & 1)
            bytes[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
}

struct SignatureCase {
    const char* name;
    std::uint64_t signature;
};

void PrintTo(const SignatureCase& c, std::ostream* out) {
    *out << c.name;
}

class Signatures : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, AreFoundAtEveryBitOffsetAndOnlyWhole) {
    const auto& c = GetParam();
    // Offsets 16 to 23 try all eight shifts within a byte, each behind two whole zero bytes.
    for (std::uint64_t at = 16; at < 24; ++at) {
        SCOPED_TRACE(testing::Message() << "signature at bit " << at);
        // Twelve zero bytes leave room after every tried offset, so no other bit pattern can
        // match.
        std::vector<std::uint8_t> bytes(12, 0);
        PutBits(bytes, at, c.signature, bz2::kSignatureBits);

        const auto found = bz2::FindSignature(bytes.data(), bytes.size(), 0);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->bit, at);
        EXPECT_EQ(found->end, c.signature == bz2::kEndSignature);
        // A search starting one bit past the signature must miss it, so the start bit is inclusive
        // and nothing before it is reported.
        EXPECT_FALSE(bz2::FindSignature(bytes.data(), bytes.size(), at + 1).has_value())
            << "found before where the search begins";
        // (at + kSignatureBits - 1) / 8 rounds down, so the cut data stops before the byte holding
        // the signature's last bit; the signature lacks at least that bit.
        const std::size_t cut = static_cast<std::size_t>((at + bz2::kSignatureBits - 1) / 8);
        EXPECT_FALSE(bz2::FindSignature(bytes.data(), cut, 0).has_value())
            << "found a signature cut by the end of the data";
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Signatures,
                         testing::Values(SignatureCase{"Block", bz2::kBlockSignature},
                                         SignatureCase{"End", bz2::kEndSignature}),
                         [](const auto& info) { return std::string(info.param.name); });

// A one-block stream is its own block wrapped: the same header, the block,
// and the block's CRC as the stream's.
TEST(WrapBlock, OfTheOnlyBlockGivesTheStreamBack) {
    // At both the smallest and largest block size, 50000 bytes fit in one block, so the stream has
    // exactly one block.
    for (const int level : {1, 9}) {
        SCOPED_TRACE(testing::Message() << "block size " << level);
        const std::string stream = Bz2Compress(PatternBytes(50000, 5), level);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        // Starting past the 32-bit stream header and the first block signature, the first
        // signature found must be the end-of-stream one.
        const auto end = bz2::FindSignature(bytes, stream.size(), 32 + bz2::kSignatureBits);
        ASSERT_TRUE(end.has_value() && end->end);

        std::vector<std::uint8_t> wrapped;
        // The block runs from bit 32, just after the header, to the end signature; the level digit
        // rebuilds the header. The wrapped stream must equal the original byte for byte, CRC and
        // padding included.
        bz2::WrapBlock(bytes, stream.size(), 32, end->bit, static_cast<std::uint8_t>('0' + level),
                       wrapped);
        EXPECT_EQ(std::string(wrapped.begin(), wrapped.end()), stream);
    }
}

} // namespace
