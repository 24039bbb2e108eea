// SPDX-License-Identifier: MIT
// The expansion on worker threads against the one on the run's thread alone
// and against the bzip2 tool: for every source, the same bytes and the same
// success or failure. And a stop asked for in the middle ends the workers and
// leaves nothing behind.
#include "engine/expansion/bzip2/bz2_blocks.h"
#include "engine/expansion/bzip2/bz2_expander.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// ---- Sources -------------------------------------------------------------------

// The sources are made on first use, by the test that needs them: some take
// seconds to make under a sanitizer, and every test process would pay.
const std::string& Made(const std::string& key, const std::function<std::string()>& make) {
    static std::map<std::string, std::string> made;
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, make()).first;
    return found->second;
}

const std::string& OneBlock() {
    return Made("one", [] { return PatternBytes(60000, 1); });
}
const std::string& TwoBlocks() { // at 100k blocks
    return Made("two", [] { return PatternBytes(150000, 2); });
}
const std::string& ManyBlocks() { // ten blocks of 100k
    return Made("many", [] { return PatternBytes(950000, 3); });
}
const std::string& Middle() { // two blocks of 500k or 900k
    return Made("middle", [] { return PatternBytes(1100000, 4); });
}
const std::string kEmpty;

std::string FlipAt(std::string bytes, double where) {
    bytes[static_cast<std::size_t>(static_cast<double>(bytes.size() - 1) * where)] ^= 0x55;
    return bytes;
}

std::string CutAt(const std::string& bytes, double where) {
    return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * where));
}

// bzip2's CRC of a block's bytes.
class BlockCrc {
public:
    BlockCrc() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            m_table[i] = c;
        }
    }
    std::uint32_t Update(std::uint32_t state, std::uint8_t byte) const {
        return (state << 8) ^ m_table[(state >> 24) ^ byte];
    }

private:
    std::array<std::uint32_t, 256> m_table{};
};

// Whether the rotation of `s` starting at `a` sorts before the one at `b`.
bool RotationBefore(const std::string& s, std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < s.size(); ++k) {
        const auto ca = static_cast<std::uint8_t>(s[(a + k) % s.size()]);
        const auto cb = static_cast<std::uint8_t>(s[(b + k) % s.size()]);
        if (ca != cb)
            return ca < cb;
    }
    return false;
}

std::size_t RankOfItself(const std::string& s) {
    std::size_t rank = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        rank += RotationBefore(s, i, 0);
    return rank;
}

// 800 000 bytes whose compressed block carries a block signature by chance,
// 22 bits into the block's CRC: it takes the CRC's last 10 bits, the
// not-randomised bit, the 24-bit position of the original rotation and the
// first 13 bits of the table of byte ranges used. So the bytes are drawn from
// ranges 0, 3, 4, 6, 8, 9 and 12 of 16 values, the data is the rotation that
// sorts at position 706 866 of its rotations, and its last two bytes are
// chosen to give its CRC the right low bits. No byte repeats the one before,
// so the block holds the bytes as they are.
std::string DataWithAChanceSignature() {
    constexpr std::size_t kSize = 800000, kRank = 706866;
    constexpr std::uint32_t kCrcLowBits = 0x0C5; // the signature's first 10 bits
    constexpr std::array<int, 7> kRanges = {0, 3, 4, 6, 8, 9, 12};
    std::string base(kSize, '\0');
    unsigned state = 7;
    int previous = -1;
    for (char& c : base) {
        int value;
        do {
            state = state * 1103515245u + 12345u;
            value =
                kRanges[(state >> 16) % kRanges.size()] * 16 + static_cast<int>(state >> 8) % 16;
        } while (value == previous);
        c = static_cast<char>(value);
        previous = value;
    }
    std::vector<std::size_t> starts(kSize);
    std::iota(starts.begin(), starts.end(), std::size_t{0});
    std::nth_element(starts.begin(), starts.begin() + kRank, starts.end(),
                     [&](std::size_t a, std::size_t b) { return RotationBefore(base, a, b); });
    std::string data = base.substr(starts[kRank]) + base.substr(0, starts[kRank]);

    const BlockCrc crc;
    std::uint32_t prefix = 0xFFFFFFFFu;
    for (std::size_t i = 0; i + 2 < kSize; ++i)
        prefix = crc.Update(prefix, static_cast<std::uint8_t>(data[i]));
    for (const int high : kRanges) {
        for (int x = high * 16; x < high * 16 + 16; ++x) {
            for (const int yHigh : kRanges) {
                for (int y = yHigh * 16; y < yHigh * 16 + 16; ++y) {
                    if (x == static_cast<std::uint8_t>(data[kSize - 3]) || y == x)
                        continue;
                    const std::uint32_t value =
                        ~crc.Update(crc.Update(prefix, static_cast<std::uint8_t>(x)),
                                    static_cast<std::uint8_t>(y));
                    if ((value & 0x3FF) != kCrcLowBits)
                        continue;
                    data[kSize - 2] = static_cast<char>(x);
                    data[kSize - 1] = static_cast<char>(y);
                    if (RankOfItself(data) == kRank)
                        return data;
                }
            }
        }
    }
    throw std::runtime_error("no ending gives the wanted CRC and rank");
}

const std::string& ChanceSignatureData() {
    return Made("chance", DataWithAChanceSignature);
}

const std::string& ChanceSignatureStream() {
    return Made("chance.bz2", [] { return Bz2Compress(ChanceSignatureData(), 9); });
}

// ---- Many small blocks ---------------------------------------------------------

// Appends bits to a byte string, most significant first.
class BitAppender {
public:
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (m_bits % 8 == 0)
                m_bytes.push_back('\0');
            if ((value >> i) & 1)
                m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_bits % 8)));
            ++m_bits;
        }
    }
    std::string Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    std::uint64_t m_bits = 0;
};

// The pieces of `plain`, each compressed on its own as a stream of one block.
std::vector<std::string> OneBlockStreams(const std::vector<std::string>& pieces) {
    std::vector<std::string> streams;
    for (const std::string& piece : pieces)
        streams.push_back(Bz2Compress(piece, 1));
    return streams;
}

// One stream holding the blocks of the one-block `streams` (all of block
// size 1), one after another, with the stream CRC combined from theirs: a
// stream of many small blocks, which the bzip2 tool never writes but reads.
std::string JoinedIntoOneStream(const std::vector<std::string>& streams) {
    BitAppender out;
    out.Put(0x425A6831, 32); // "BZh1"
    std::uint32_t crc = 0;
    for (const std::string& stream : streams) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        std::optional<bz2::Signature> end = bz2::FindSignature(bytes, stream.size(), 32 + 48);
        while (end && !end->end)
            end = bz2::FindSignature(bytes, stream.size(), end->bit + 1);
        if (!end)
            throw std::runtime_error("a stream without its end");
        for (std::uint64_t bit = 32; bit < end->bit; bit += 16) {
            const int count = static_cast<int>(std::min<std::uint64_t>(16, end->bit - bit));
            out.Put(bz2::ReadBits(bytes, stream.size(), bit, count), count);
        }
        crc = bz2::CombineCrc(crc, bz2::ReadBits(bytes, stream.size(), 32 + 48, 32));
    }
    out.Put(bz2::kEndSignature, bz2::kSignatureBits);
    out.Put(crc, 32);
    return out.Bytes();
}

// Small pieces of different sizes, from a few bytes to a few hundred.
const std::vector<std::string>& TinyPieces() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> made;
        for (unsigned i = 0; i < 3000; ++i)
            made.push_back(PatternBytes(1 + (i * 37) % 300, i));
        return made;
    }();
    return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

const std::string& TinyStreams() {
    return Made("tiny streams", [] {
        const std::vector<std::string> streams = OneBlockStreams(TinyPieces());
        return Joined(streams);
    });
}

const std::string& TinyBlocks() {
    return Made("tiny blocks", [] { return JoinedIntoOneStream(OneBlockStreams(TinyPieces())); });
}

// Runs of one byte, a few megabytes each: a hundred compressed bytes a block
// that expand to more than a chunk, so that many of them fit in one batch.
const std::vector<std::string>& LongRuns() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> made;
        for (unsigned i = 0; i < 5; ++i)
            made.push_back(std::string((1 << 20) + 100000 * i, static_cast<char>('a' + i)));
        return made;
    }();
    return pieces;
}

// The tiny streams with the block of stream `which` damaged: a byte of its
// block after the block's CRC.
std::string TinyStreamsWithOneDamaged(std::size_t which) {
    const std::vector<std::string> streams = OneBlockStreams(TinyPieces());
    std::string bytes;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        bytes += streams[i];
        if (i == which)
            bytes[bytes.size() - streams[i].size() + 15] ^= 0x55;
    }
    return bytes;
}

// ---- The table -----------------------------------------------------------------

struct Source {
    std::string compressed;
    bool complete;
    std::string expanded; // when complete
};

struct SourceCase {
    const char* name;
    std::function<Source()> make;
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string& Many() {
    return Made("many.bz2", [] { return Bz2Compress(ManyBlocks(), 1); });
}
const std::string& Two() {
    return Made("two.bz2", [] { return Bz2Compress(TwoBlocks(), 1); });
}
const std::string& One() {
    return Made("one.bz2", [] { return Bz2Compress(OneBlock()); });
}

Source Expands(std::string compressed, std::string expanded) {
    return {std::move(compressed), true, std::move(expanded)};
}

Source Fails(std::string compressed) {
    return {std::move(compressed), false, ""};
}

const SourceCase kSources[] = {
    {"OneBlock", [] { return Expands(One(), OneBlock()); }},
    {"TwoBlocks", [] { return Expands(Two(), TwoBlocks()); }},
    {"ManyBlocks", [] { return Expands(Many(), ManyBlocks()); }},
    {"BlocksOf500k", [] { return Expands(Bz2Compress(Middle(), 5), Middle()); }},
    {"BlocksOf900k", [] { return Expands(Bz2Compress(Middle(), 9), Middle()); }},
    {"StreamsAsAParallelCompressorWritesThem",
     [] {
         return Expands(Bz2Compress(ManyBlocks().substr(0, 300000), 3) +
                            Bz2Compress(ManyBlocks().substr(300000), 3),
                        ManyBlocks());
     }},
    {"OneBlockStreams",
     [] { return Expands(One() + Bz2Compress(kEmpty) + One(), OneBlock() + OneBlock()); }},
    {"EmptyStreamsAround",
     [] { return Expands(Bz2Compress(kEmpty) + Two() + Bz2Compress(kEmpty), TwoBlocks()); }},
    {"OnlyAnEmptyStream", [] { return Expands(Bz2Compress(kEmpty), kEmpty); }},
    {"ChanceSignatureInABlock",
     [] { return Expands(ChanceSignatureStream(), ChanceSignatureData()); }},
    {"ChanceSignatureAfterManyBlocks",
     [] {
         return Expands(Many() + ChanceSignatureStream(), ManyBlocks() + ChanceSignatureData());
     }},
    {"TrailingGarbage", [] { return Expands(Many() + "garbage after the stream", ManyBlocks()); }},
    {"TrailingZeros", [] { return Expands(Two() + std::string(3, '\0'), TwoBlocks()); }},
    {"TrailingHalfHeader", [] { return Fails(Many() + "BZ"); }},
    {"TrailingHeaderAndGarbage", [] { return Fails(Many() + "BZh9garbage"); }},
    {"FirstBlockDamaged", [] { return Fails(FlipAt(Many(), 0.02)); }},
    {"MiddleBlockDamaged", [] { return Fails(FlipAt(Many(), 0.5)); }},
    {"LastBlockDamaged", [] { return Fails(FlipAt(Many(), 0.98)); }},
    {"StreamCrcDamaged",
     [] {
         std::string bytes = Many();
         bytes[bytes.size() - 2] ^= 0x10; // inside the stream's CRC, not its padding
         return Fails(bytes);
     }},
    {"SecondStreamDamaged", [] { return Fails(Two() + FlipAt(Many(), 0.5)); }},
    {"CutInTheMiddle", [] { return Fails(CutAt(Many(), 0.5)); }},
    {"CutBeforeTheEndSignature", [] { return Fails(Many().substr(0, Many().size() - 10)); }},
    {"CutInsideTheStreamCrc", [] { return Fails(Many().substr(0, Many().size() - 2)); }},
    {"SecondStreamCut", [] { return Fails(Two() + CutAt(Many(), 0.7)); }},
    {"BlockSizeTooSmallForItsBlocks",
     [] { return Fails("BZh1" + Bz2Compress(Middle(), 9).substr(4)); }},
    {"ManyTinyStreams", [] { return Expands(TinyStreams(), Joined(TinyPieces())); }},
    {"ManyTinyBlocks", [] { return Expands(TinyBlocks(), Joined(TinyPieces())); }},
    {"TinyBlocksAroundLargeOnes",
     [] {
         return Expands(TinyBlocks() + Many() + TinyStreams(),
                        Joined(TinyPieces()) + ManyBlocks() + Joined(TinyPieces()));
     }},
    {"SmallBlocksThatExpandALot",
     [] {
         return Expands(JoinedIntoOneStream(OneBlockStreams(LongRuns())) +
                            Joined(OneBlockStreams(LongRuns())),
                        Joined(LongRuns()) + Joined(LongRuns()));
     }},
    {"FirstTinyStreamDamaged", [] { return Fails(TinyStreamsWithOneDamaged(0)); }},
    {"MiddleTinyStreamDamaged", [] { return Fails(TinyStreamsWithOneDamaged(1500)); }},
    {"LastTinyStreamDamaged", [] { return Fails(TinyStreamsWithOneDamaged(2999)); }},
    {"TinyBlocksCut", [] { return Fails(CutAt(TinyBlocks(), 0.6)); }},
    {"RandomisedBlocksAmongOthers",
     [] {
         const RandomisedStream randomised = Bz2Randomised(PatternBytes(70000, 8));
         return Expands(Two() + randomised.compressed + TinyStreams() + randomised.compressed,
                        TwoBlocks() + randomised.expanded + Joined(TinyPieces()) +
                            randomised.expanded);
     }},
    {"RandomisedBlockDamaged",
     [] { return Fails(FlipAt(Bz2Randomised(PatternBytes(70000, 8)).compressed, 0.5)); }},
    {"NotBzip2", [] { return Fails("GRIB plain data 7777"); }},
    {"Empty", [] { return Fails(""); }},
};

// Counts what the expansion tells its observer; never asks to stop.
class ByteCounter : public MessageBoxObserver {
public:
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t bytes) override { total += bytes; }
    bool StopRequested() override { return false; }
    std::uint64_t total = 0;
};

// What the bzip2 tool makes of `source`: its output, or nullopt when it fails.
std::optional<std::string> Bzip2Tool(const std::string& source, const std::string& output) {
    const std::string command = "bzip2 -dcq < '" + source + "' > '" + output + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return ReadFile(output);
}

class OnWorkers : public testing::TestWithParam<SourceCase> {};

TEST_P(OnWorkers, GivesWhatOneThreadAndTheBzip2ToolGive) {
    const Source c = GetParam().make();
    ScopedTempDir dir;
    const std::string source = dir / "run.grb.bz2", target = dir / "run.grb";
    WriteFile(source, c.compressed);

    const std::optional<std::string> tool = Bzip2Tool(source, dir / "tool.out");
    EXPECT_EQ(tool.has_value(), c.complete) << "the bzip2 tool disagrees with the table";
    if (tool && c.complete) {
        EXPECT_TRUE(*tool == c.expanded) << "the bzip2 tool disagrees with the table";
    }

    for (const unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        WriteFile(target, "earlier file");
        const int descriptors = OpenDescriptorCount();
        ByteCounter counter;
        CBz2Expander expander;
        expander.SetWorkerCount(workers);
        expander.SetObserver(&counter);

        EXPECT_EQ(expander.Expand(source.c_str(), target.c_str()), c.complete ? 1 : 0);

        EXPECT_TRUE(ReadFile(target) == (c.complete ? c.expanded : "earlier file"))
            << "the target holds " << ReadFile(target).size() << " bytes";
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
        EXPECT_EQ(TakeSnapshot(dir.path()).size(), 3u) << "a temporary file was left behind";
        EXPECT_LE(counter.total, c.compressed.size()) << "bytes were counted twice";
        if (c.complete) {
            EXPECT_EQ(counter.total, c.compressed.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OnWorkers, testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChanceSignature, SitsInsideTheFirstBlocksCrc) {
    const std::string& stream = ChanceSignatureStream();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const auto found = bz2::FindSignature(bytes, stream.size(), 32 + 48);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->bit, 32u + 48u + 22u);
    EXPECT_FALSE(found->end);
}

// ---- A stop in the middle ------------------------------------------------------

// Asks to stop at its `stopAt`th question (from 0) and counts the questions.
class StopAt : public MessageBoxObserver {
public:
    explicit StopAt(int stopAt) : m_stopAt(stopAt) {}
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return asked++ == m_stopAt; }
    int asked = 0;

private:
    int m_stopAt;
};

struct StopCase {
    const char* name;
    int stopAt; // -1: at the last question of the run
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopOnWorkers : public testing::TestWithParam<StopCase> {};

TEST_P(StopOnWorkers, EndsTheWorkersAndLeavesNothingBehind) {
    ScopedTempDir dir;
    const std::string source = dir / "run.grb.bz2", target = dir / "run.grb";
    WriteFile(source, Many());
    WriteFile(target, "earlier file");
    const FolderSnapshot before = TakeSnapshot(dir.path());
    const int descriptors = OpenDescriptorCount();

    int stopAt = GetParam().stopAt;
    if (stopAt < 0) {
        StopAt counter(-1);
        CBz2Expander expander;
        expander.SetWorkerCount(2);
        expander.SetObserver(&counter);
        ASSERT_EQ(expander.Expand(source.c_str(), (dir / "counted.grb").c_str()), 1);
        std::remove((dir / "counted.grb").c_str());
        stopAt = counter.asked - 1;
    }
    StopAt observer(stopAt);
    CBz2Expander expander;
    expander.SetWorkerCount(2);
    expander.SetObserver(&observer);
    EXPECT_THROW(expander.Expand(source.c_str(), target.c_str()), CRunStopped);

    EXPECT_EQ(TakeSnapshot(dir.path()), before) << "the target changed or a file was left";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(Moments, StopOnWorkers,
                         testing::Values(StopCase{"AtTheFirstQuestion", 0},
                                         StopCase{"WhileBlocksAreInFlight", 5},
                                         StopCase{"AtTheLastQuestion", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
