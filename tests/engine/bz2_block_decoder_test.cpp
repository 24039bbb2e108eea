// SPDX-License-Identifier: MIT
// Our block decoder against libbzip2 on the same blocks, cut from libbzip2's
// streams as the parallel expansion cuts them: every block it verifies must give
// exactly libbzip2's bytes, and damage anywhere must never be verified into
// other bytes.
#include "engine/expansion/bzip2/bz2_block_decoder.h"
#include "engine/expansion/bzip2/bz2_blocks.h"
#include "tests/support/bz2_block_cutting.h"
#include "tests/support/libbzip2_expansion.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// A small deterministic generator for the data kinds.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 7) {}
    std::uint32_t Next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<std::uint32_t>((m_state * 0x2545F4914F6CDD1DULL) >> 32);
    }

private:
    std::uint64_t m_state;
};

std::string Text(std::size_t size) {
    static const char* const words[] = {
        "the ",    "wind ",        "at ",        "850 ", "hPa ",      "over ", "sea ",
        "level, ", "temperature ", "forecast\n", "of ",  "pressure ", "GRIB ", "and "};
    Generator g(1);
    std::string s;
    while (s.size() < size)
        s += words[g.Next() % std::size(words)];
    s.resize(size);
    return s;
}

// Records like gridded fields: a header, then smooth 16-bit big-endian values
// with a little noise.
std::string GribLike(std::size_t size) {
    Generator g(2);
    std::string s;
    for (int record = 0; s.size() < size; ++record) {
        s += "GRIB";
        s.append(12, static_cast<char>(record));
        for (int i = 0; i < 20000; ++i) {
            const double field = 20000 + 8000 * std::sin(i * 0.01 + record) * std::cos(i * 0.0007);
            const int value = static_cast<int>(field) + static_cast<int>(g.Next() % 13) - 6;
            s.push_back(static_cast<char>(value >> 8));
            s.push_back(static_cast<char>(value & 0xFF));
        }
        s += "7777";
    }
    s.resize(size);
    return s;
}

std::string Random(std::size_t size) {
    Generator g(3);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(g.Next());
    return s;
}

// Runs of every length from 1 to 600 of changing bytes: every count the
// run-length coding can hold, and its boundaries.
std::string Runs(std::size_t size) {
    Generator g(4);
    std::string s;
    for (std::size_t length = 1; s.size() < size; length = length % 600 + 1)
        s.append(length, static_cast<char>(g.Next() % 5 + 'a'));
    s.resize(size);
    return s;
}

std::string AllBytes(std::size_t size) {
    Generator g(5);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 3 == 0 ? i % 256 : g.Next() % 256);
    return s;
}

std::string OneByte(std::size_t size) {
    return std::string(size, 'x');
}

// libbzip2's expansion of `stream`, or nothing when it fails.
std::optional<std::string> LibExpand(const std::string& stream) {
    std::string out;
    if (!Libbzip2Expand(stream.data(), stream.size(), out))
        return std::nullopt;
    return out;
}

// Whether `ours` is `theirs`, and if not, where they part.
testing::AssertionResult SameBytes(const std::string& ours, const std::string& theirs) {
    if (ours == theirs)
        return testing::AssertionSuccess();
    const auto parted = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    return testing::AssertionFailure() << ours.size() << " bytes against " << theirs.size()
                                       << ", differing from byte " << (parted.first - ours.begin());
}

struct Decoded {
    bool begun = false;
    bool verified = false;
    std::string bytes;
};

Decoded Decode(bz2::BlockDecoder& decoder, const std::string& stream, std::size_t capacity) {
    Decoded d;
    d.begun = decoder.Begin(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    if (!d.begun)
        return d;
    std::vector<char> buffer(capacity);
    while (const std::size_t n = decoder.Emit(buffer.data(), capacity)) {
        EXPECT_LE(n, capacity);
        d.bytes.append(buffer.data(), n);
    }
    d.verified = decoder.Verified();
    return d;
}

// Damaged or not: a verified block has exactly libbzip2's bytes.
void ExpectNeverWronglyVerified(bz2::BlockDecoder& decoder, const std::string& stream) {
    const Decoded ours = Decode(decoder, stream, 1 << 16);
    if (!ours.verified)
        return;
    const std::optional<std::string> theirs = LibExpand(stream);
    ASSERT_TRUE(theirs.has_value()) << "verified a block libbzip2 refuses";
    ASSERT_TRUE(SameBytes(ours.bytes, *theirs)) << "verified other bytes than libbzip2's";
}

struct DataCase {
    const char* name;
    std::function<std::string(std::size_t)> make;
    std::size_t size;
    std::vector<int> levels;
};

void PrintTo(const DataCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<int> kEveryLevel{1, 2, 3, 4, 5, 6, 7, 8, 9};

class BlockDecoderData : public testing::TestWithParam<DataCase> {};

// Every block of every level gives libbzip2's bytes, verified, and the
// blocks together the original data.
TEST_P(BlockDecoderData, GivesLibbzip2sBytesForEveryBlock) {
    const DataCase& c = GetParam();
    const std::string plain = c.make(c.size);
    bz2::BlockDecoder decoder;
    for (const int level : c.levels) {
        SCOPED_TRACE(testing::Message() << "block size " << level);
        const std::vector<std::string> blocks = CutBlocks(Bz2Compress(plain, level));
        std::string joined;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "block " << b << " of " << blocks.size());
            const std::optional<std::string> theirs = LibExpand(blocks[b]);
            ASSERT_TRUE(theirs.has_value());
            const Decoded ours = Decode(decoder, blocks[b], 1 << 16);
            ASSERT_TRUE(ours.begun);
            ASSERT_TRUE(ours.verified);
            ASSERT_TRUE(SameBytes(ours.bytes, *theirs));
            joined += ours.bytes;
        }
        EXPECT_TRUE(SameBytes(joined, plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockDecoderData,
                         testing::Values(DataCase{"Text", Text, 250000, kEveryLevel},
                                         DataCase{"GribLike", GribLike, 250000, kEveryLevel},
                                         DataCase{"Random", Random, 250000, kEveryLevel},
                                         DataCase{"Runs", Runs, 250000, kEveryLevel},
                                         DataCase{"AllBytes", AllBytes, 120000, {1, 9}},
                                         DataCase{"OneByteLongRun", OneByte, 3000000, {1, 9}},
                                         // Full blocks of one byte's runs: the block is one short
                                         // piece repeated, and its rows fall into many cycles.
                                         DataCase{"FullOneByteBlocks", OneByte, 12000000, {1, 2}},
                                         // Blocks at their level's largest: random bytes fill
                                         // 100k blocks without any run.
                                         DataCase{"FullRandomBlocks", Random, 2000000, {1, 9}},
                                         DataCase{"FullGribLikeBlocks", GribLike, 2000000, {9}},
                                         DataCase{"OneByte", OneByte, 1, {1, 9}},
                                         DataCase{"FourEqualBytes", OneByte, 4, {1}},
                                         DataCase{"FiveEqualBytes", OneByte, 5, {1}},
                                         DataCase{"TwoBytes", Random, 2, {1}},
                                         DataCase{"SmallText", Text, 37, {1, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output does not depend on how little the caller takes at a time.
TEST(BlockDecoder, GivesTheSameBytesInTinyPieces) {
    bz2::BlockDecoder decoder;
    for (const std::string& plain : {Runs(60000), GribLike(60000), OneByte(5000)}) {
        const std::string stream = Bz2Compress(plain, 1);
        for (const std::size_t capacity : {1, 7, 4096}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity);
            const Decoded ours = Decode(decoder, stream, capacity);
            ASSERT_TRUE(ours.verified);
            EXPECT_TRUE(SameBytes(ours.bytes, plain));
        }
    }
}

// A block may hold as many bytes as its level allows and not one more:
// libbzip2's own blocks at level 2, relabelled as level 1.
TEST(BlockDecoder, TakesBlocksUpToTheirLevelsSizeAndNoLarger) {
    bz2::BlockDecoder decoder;
    for (const std::size_t size : {99999, 100000, 100001}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        std::string stream = Bz2Compress(Random(size), 2);
        stream[3] = '1';
        const bool fits = size <= 100000;
        ASSERT_EQ(LibExpand(stream).has_value(), fits);
        const Decoded ours = Decode(decoder, stream, 1 << 16);
        EXPECT_EQ(ours.begun, fits);
        if (fits) {
            EXPECT_TRUE(ours.verified);
            EXPECT_TRUE(SameBytes(ours.bytes, Random(size)));
        }
    }
}

// Bit `bit` of `stream` set to `value`.
std::string WithBit(std::string stream, std::uint64_t bit, bool value) {
    auto& byte = reinterpret_cast<unsigned char&>(stream[bit / 8]);
    const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    byte = static_cast<unsigned char>(value ? (byte | mask) : (byte & ~mask));
    return stream;
}

std::string FlipBit(const std::string& stream, std::uint64_t bit) {
    return WithBit(stream, bit,
                   !((static_cast<unsigned char>(stream[bit / 8]) >> (7 - bit % 8)) & 1));
}

// `count` bits from `bit` replaced with `value`.
std::string WithBits(std::string stream, std::uint64_t bit, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        stream =
            WithBit(stream, bit + static_cast<std::uint64_t>(i), (value >> (count - 1 - i)) & 1);
    return stream;
}

// Where the fields of the block header begin.
constexpr std::uint64_t kCrcBit = 32 + 48;
constexpr std::uint64_t kRandomisedBit = kCrcBit + 32;
constexpr std::uint64_t kOriginBit = kRandomisedBit + 1;
constexpr std::uint64_t kMapBit = kOriginBit + 24;

// Damage that makes a block unusual is refused outright; a wrong CRC is
// found once the bytes are out.
TEST(BlockDecoder, RefusesUnusualBlocks) {
    const std::string plain = Text(20000);
    const std::string stream = Bz2Compress(plain, 1);
    bz2::BlockDecoder decoder;
    ASSERT_TRUE(Decode(decoder, stream, 1 << 16).verified);

    struct Damage {
        const char* name;
        std::string stream;
    };
    std::string level0 = stream, notBz = stream, trailing = stream, cut = stream;
    level0[3] = '0';
    notBz[2] = 'H';
    trailing.push_back('\0');
    cut.pop_back();
    const Damage refused[] = {
        {"level 0", level0},
        {"not a bzip2 header", notBz},
        {"block signature", FlipBit(stream, 32 + 47)},
        {"randomised bit", WithBit(stream, kRandomisedBit, true)},
        {"origin pointer at the block's end", WithBits(stream, kOriginBit, plain.size(), 24)},
        {"origin pointer past any block", WithBits(stream, kOriginBit, 0xFFFFFF, 24)},
        {"no byte in use", WithBits(stream, kMapBit, 0, 16)},
        {"end signature", FlipBit(stream, (stream.size() - 10) * 8)},
        {"stream CRC", FlipBit(stream, stream.size() * 8 - 9)},
        {"a byte after the stream", trailing},
        {"the stream cut short", cut},
        {"empty", ""},
    };
    for (const Damage& d : refused) {
        SCOPED_TRACE(d.name);
        EXPECT_FALSE(Decode(decoder, d.stream, 1 << 16).begun);
    }

    // The block's CRC damaged, and the stream's with it as a one-block stream
    // carries the same.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const auto end = bz2::FindSignature(bytes, stream.size(), kMapBit);
    ASSERT_TRUE(end.has_value() && end->end);
    const std::string badCrc =
        FlipBit(FlipBit(stream, kCrcBit + 5), end->bit + bz2::kSignatureBits + 5);
    const Decoded crc = Decode(decoder, badCrc, 1 << 16);
    EXPECT_TRUE(crc.begun);
    EXPECT_FALSE(crc.verified);
}

// Every bit of the header, the tables and the selectors, a sample of the
// data and the whole end, flipped or zeroed in turn: refused, unverified, or
// exactly libbzip2's bytes.
TEST(BlockDecoder, NeverVerifiesOtherBytesThanLibbzip2sOnDamage) {
    bz2::BlockDecoder decoder;
    for (const std::string& plain : {Text(5000), Runs(5000), AllBytes(3000)}) {
        const std::string stream = Bz2Compress(plain, 1);
        const std::uint64_t bits = stream.size() * 8;
        for (std::uint64_t bit = 0; bit < bits; bit += bit < 2400 || bit + 400 > bits ? 1 : 37) {
            SCOPED_TRACE(testing::Message() << "bit " << bit << " flipped");
            ExpectNeverWronglyVerified(decoder, FlipBit(stream, bit));
            if (HasFatalFailure())
                return;
        }
        for (std::size_t byte = 0; byte < stream.size(); ++byte) {
            SCOPED_TRACE(testing::Message() << "byte " << byte << " zeroed");
            std::string zeroed = stream;
            zeroed[byte] = '\0';
            ExpectNeverWronglyVerified(decoder, zeroed);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
