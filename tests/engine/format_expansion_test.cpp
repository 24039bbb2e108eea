// SPDX-License-Identifier: MIT
// gzip, xz and zstd sources expanded as their own tools expand them. Each
// fixture is made with the tool (or by hand, for what no tool writes) and
// expanded three ways: by the tool, and by the expander on one thread and on
// two. Where the tool succeeds the expander must give its output byte for
// byte; where the tool fails the expander must fail and leave the target as
// it was. Each row also says which of the two it is, so a fixture that does
// not show what its name says is caught.
#include "engine/expansion/compressed_expander.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The fixtures are made when a test first needs them, not when the tests
// are listed.
#define FIXTURE(name, ...)                                                                         \
    const std::string& name() {                                                                    \
        static const std::string bytes = __VA_ARGS__;                                              \
        return bytes;                                                                              \
    }

const std::string kSmall = "GRIB small message 7777";
FIXTURE(Large, PatternBytes(300000, 1))
FIXTURE(Other, PatternBytes(70000, 2))
// As large as the pieces the decoders write (gzip's are smaller), so that
// a member or frame ends exactly where a piece is full.
// Compressible, so that the decoders hold part of it inside.
FIXTURE(OnePiece, [] {
    std::string bytes;
    while (bytes.size() < (1 << 20))
        bytes += PatternBytes(1000, static_cast<unsigned>(bytes.size() % 7));
    return bytes.substr(0, 1 << 20);
}())

std::string Flipped(std::string bytes, std::size_t at) {
    bytes.at(at) ^= 0x55;
    return bytes;
}
std::string FlippedFromEnd(const std::string& bytes, std::size_t back) {
    return Flipped(bytes, bytes.size() - back);
}
std::string Cut(const std::string& bytes, std::size_t keep) {
    return bytes.substr(0, keep);
}

// How a tool compresses and expands its form.
struct Tool {
    const char* suffix;
    const char* expand; // the command that expands standard input to standard output
    // Exit statuses that still count as expanded: gzip's 2 is a warning that
    // trailing garbage was ignored after a complete expansion.
    std::vector<int> expanded;
};

const Tool kGzip{".gz", "gzip -dc", {0, 2}};
const Tool kXz{".xz", "xz -dc", {0}};
const Tool kZstd{".zst", "zstd -dcq", {0}};

std::string Made(const std::string& command, const std::string& plain) {
    const ToolRun run = RunTool(command, plain);
    if (run.status != 0)
        throw std::runtime_error(command + " failed");
    return run.output;
}

struct FormatCase {
    const char* name;
    const Tool* tool;
    std::function<std::string()> source;
    bool expands; // what the tool says
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class ExpandLikeTheTool : public testing::TestWithParam<FormatCase> {};

TEST_P(ExpandLikeTheTool, AgreesWithTheToolOnOneAndOnTwoThreads) {
    const FormatCase& c = GetParam();
    const std::string compressed = c.source();
    const ToolRun tool = RunTool(c.tool->expand, compressed);
    const bool toolExpands = std::find(c.tool->expanded.begin(), c.tool->expanded.end(),
                                       tool.status) != c.tool->expanded.end();
    ASSERT_EQ(toolExpands, c.expands)
        << "the fixture is not what the row says (exit status " << tool.status << ")";

    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << workers << " worker(s)");
        ScopedTempDir dir;
        const std::string source = dir / (std::string("run.grb") + c.tool->suffix);
        const std::string target = dir / "run.grb";
        WriteFile(source, compressed);
        WriteFile(target, "earlier file");

        CCompressedExpander expander;
        expander.SetWorkerCount(workers);
        EXPECT_EQ(expander.Expand(source.c_str(), target.c_str()), c.expands ? 1 : 0);
        const std::string expanded = ReadFile(target);
        EXPECT_TRUE(expanded == (c.expands ? tool.output : std::string("earlier file")))
            << "the target holds " << expanded.size() << " bytes";
        EXPECT_EQ(ReadFile(source), compressed);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << "a temporary file was left behind";
    }
}

// gzip: members one after another; after the last, zeros and bytes that begin
// no member are ignored, a lone byte other than zero or a cut member is not.
FIXTURE(GzipSmall, GzipCompress(kSmall))
INSTANTIATE_TEST_SUITE_P(
    Gzip, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneMember", &kGzip, [] { return Made("gzip -c", Large()); }, true},
        FormatCase{"SeveralMembers", &kGzip,
                   [] {
                       return Made("gzip -c", Large()) + Made("gzip -1c", kSmall) +
                              GzipCompress(Other());
                   },
                   true},
        FormatCase{"MemberOfEmptyData", &kGzip, [] { return Made("gzip -c", ""); }, true},
        FormatCase{"MembersEndingWhereAPieceIsFull", &kGzip,
                   [] { return GzipCompress(OnePiece().substr(0, 256 << 10)) + GzipSmall(); },
                   true},
        FormatCase{"PigzMember", &kGzip, [] { return Made("pigz -c -p 2 -b 128", Large()); }, true},
        FormatCase{"EmptyFile", &kGzip, [] { return std::string(); }, false},
        FormatCase{"NotGzip", &kGzip, [] { return kSmall; }, false},
        FormatCase{"ReservedFlagInHeader", &kGzip, [] { return Flipped(GzipSmall(), 3); }, false},
        FormatCase{"UnknownMethodInHeader", &kGzip, [] { return Flipped(GzipSmall(), 2); }, false},
        FormatCase{"DamagedData", &kGzip, [] { return Flipped(Made("gzip -c", Large()), 5000); },
                   false},
        FormatCase{"DamagedChecksum", &kGzip, [] { return FlippedFromEnd(GzipSmall(), 8); }, false},
        FormatCase{"DamagedLength", &kGzip, [] { return FlippedFromEnd(GzipSmall(), 2); }, false},
        FormatCase{"CutShort", &kGzip, [] { return Cut(Made("gzip -c", Large()), 100000); }, false},
        FormatCase{"CutInTheTrailer", &kGzip,
                   [] { return Cut(GzipSmall(), GzipSmall().size() - 3); }, false},
        FormatCase{"SecondMemberDamaged", &kGzip,
                   [] { return GzipSmall() + Flipped(GzipCompress(Other()), 3000); }, false},
        FormatCase{"SecondMemberCutShort", &kGzip,
                   [] { return GzipSmall() + Cut(GzipCompress(Other()), 20); }, false},
        FormatCase{"TrailingZeros", &kGzip, [] { return GzipSmall() + std::string(100, '\0'); },
                   true},
        FormatCase{"OneTrailingZero", &kGzip, [] { return GzipSmall() + std::string(1, '\0'); },
                   true},
        FormatCase{"TrailingGarbage", &kGzip, [] { return GzipSmall() + "garbage"; }, true},
        FormatCase{"ZerosThenGarbage", &kGzip,
                   [] { return GzipSmall() + std::string(3, '\0') + "x"; }, true},
        FormatCase{"OneTrailingByte", &kGzip, [] { return GzipSmall() + "g"; }, false},
        FormatCase{"TrailingMagicOnly", &kGzip, [] { return GzipSmall() + "\x1f\x8b"; }, false},
        FormatCase{"TrailingCompressMagic", &kGzip,
                   [] { return GzipSmall() + "\x1f\x9d" + "garbage"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// xz: streams one after another, with stream padding (multiples of four
// zero bytes) between and after them; nothing else may follow. The blocks
// whose headers record their sizes (as `xz -T` writes them) are decoded on
// workers, those that do not on the run's thread.
FIXTURE(XzSmall, XzCompress(kSmall))
const char* const kXzThreaded = "xz -c -T2 --block-size=65536";
FIXTURE(XzBlocks, Made(kXzThreaded, Large()))
// A block's check damaged (its last byte: the next block begins after it),
// in a stream of blocks written with a check of type `check`.
std::string DamagedCheck(const std::string& check) {
    const std::string blocks = Made(std::string(kXzThreaded) + " --check=" + check, Large());
    return Flipped(blocks, XzBlockStart(blocks, 1) - 1);
}
// Blocks with and without recorded sizes in one stream; those without are
// decoded on the run's thread even with workers.
FIXTURE(XzMixedBlocks, XzStreamOfBlocks({{Other(), true},
                                         {OnePiece(), false},
                                         {kSmall, true},
                                         {Large(), false},
                                         {Other(), true}}))
INSTANTIATE_TEST_SUITE_P(
    Xz, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneBlock", &kXz, [] { return Made("xz -c", Large()); }, true},
        FormatCase{"SeveralBlocks", &kXz,
                   [] { return Made("xz -c -T2 --block-size=65536", Large()); }, true},
        FormatCase{"SeveralBlocksFromTheLibrary", &kXz, [] { return XzCompress(Large(), 50000); },
                   true},
        FormatCase{"SeveralStreams", &kXz,
                   [] {
                       return Made("xz -c -T2 --block-size=65536", Large()) + XzSmall() +
                              XzCompress(Other());
                   },
                   true},
        FormatCase{"StreamsEndingWhereAPieceIsFull", &kXz,
                   [] { return XzCompress(OnePiece()) + XzSmall(); }, true},
        FormatCase{"StreamOfEmptyData", &kXz, [] { return Made("xz -c", ""); }, true},
        FormatCase{"EmptyFile", &kXz, [] { return std::string(); }, false},
        FormatCase{"NotXz", &kXz, [] { return kSmall; }, false},
        FormatCase{"DamagedHeader", &kXz, [] { return Flipped(XzSmall(), 7); }, false},
        FormatCase{"DamagedData", &kXz,
                   [] { return Flipped(Made("xz -c -T2 --block-size=65536", Large()), 90000); },
                   false},
        FormatCase{"DamagedFooterChecksum", &kXz, [] { return FlippedFromEnd(XzSmall(), 12); },
                   false},
        FormatCase{"DamagedBlockChecksum", &kXz,
                   [] {
                       // The block's CRC64 ends where the index begins: the
                       // index holds 12 bytes for one small block, then the
                       // 12-byte footer.
                       return FlippedFromEnd(XzSmall(), 12 + 12 + 1);
                   },
                   false},
        FormatCase{"CutShort", &kXz,
                   [] { return Cut(Made("xz -c -T2 --block-size=65536", Large()), 150000); },
                   false},
        FormatCase{"CutInTheFooter", &kXz, [] { return Cut(XzSmall(), XzSmall().size() - 1); },
                   false},
        FormatCase{"SecondStreamDamaged", &kXz,
                   [] { return XzSmall() + Flipped(XzCompress(Other()), 3000); }, false},
        FormatCase{"StreamPadding", &kXz,
                   [] { return XzSmall() + std::string(8, '\0') + XzSmall(); }, true},
        FormatCase{"TrailingPadding", &kXz, [] { return XzSmall() + std::string(4, '\0'); }, true},
        FormatCase{"PaddingNotAMultipleOfFour", &kXz,
                   [] { return XzSmall() + std::string(3, '\0'); }, false},
        FormatCase{"TrailingGarbage", &kXz, [] { return XzSmall() + "garbage"; }, false},
        FormatCase{"StreamsOfBlocksWithPaddingAndAnEmptyStream", &kXz,
                   [] {
                       return XzBlocks() + std::string(8, '\0') + Made(kXzThreaded, "") +
                              XzCompress(Other(), 20000) + std::string(4, '\0');
                   },
                   true},
        FormatCase{"StreamsWithAndWithoutRecordedSizes", &kXz,
                   [] { return XzBlocks() + Made("xz -c", Other()) + XzCompress(kSmall, 4096); },
                   true},
        FormatCase{"BlocksWithAndWithoutRecordedSizes", &kXz, [] { return XzMixedBlocks(); }, true},
        FormatCase{"FirstBlockWithoutRecordedSizes", &kXz,
                   [] {
                       return XzStreamOfBlocks({{Other(), false}, {Large(), true}});
                   },
                   true},
        FormatCase{"DamagedSecondBlockHeader", &kXz,
                   [] { return Flipped(XzBlocks(), XzBlockStart(XzBlocks(), 1) + 2); }, false},
        FormatCase{"DamagedBlockCrc32", &kXz, [] { return DamagedCheck("crc32"); }, false},
        FormatCase{"DamagedBlockCrc64", &kXz, [] { return DamagedCheck("crc64"); }, false},
        FormatCase{"DamagedBlockSha256", &kXz, [] { return DamagedCheck("sha256"); }, false},
        FormatCase{"DamagedBlockWithoutRecordedSizes", &kXz,
                   [] { return Flipped(XzMixedBlocks(), XzBlockStart(XzMixedBlocks(), 2) - 1); },
                   false},
        // In the index, just before its CRC32: its last record or its padding.
        FormatCase{"DamagedIndex", &kXz, [] { return FlippedFromEnd(XzBlocks(), 12 + 4 + 2); },
                   false},
        // The index's size, in the footer after its CRC32.
        FormatCase{"DamagedFooterOfBlocks", &kXz, [] { return FlippedFromEnd(XzBlocks(), 8); },
                   false},
        FormatCase{"FooterWithTheIndexSizeWrong", &kXz,
                   [] { return XzWithIndexSizeWrong(XzBlocks()); }, false},
        FormatCase{"CutInTheIndex", &kXz,
                   [] { return Cut(XzBlocks(), XzBlocks().size() - 12 - 3); }, false},
        FormatCase{"CutInABlockWithoutRecordedSizes", &kXz,
                   [] { return Cut(XzMixedBlocks(), XzBlockStart(XzMixedBlocks(), 2) - 100); },
                   false},
        FormatCase{"PaddingNotAMultipleOfFourBeforeAStream", &kXz,
                   [] { return XzBlocks() + std::string(6, '\0') + XzCompress(kSmall, 4096); },
                   false},
        FormatCase{"TrailingGarbageAfterBlocks", &kXz,
                   [] { return XzBlocks() + std::string(4, '\0') + "garbage after the stream"; },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// zstd: frames one after another, skippable frames passed over; nothing else
// may follow.
FIXTURE(ZstdSmall, ZstdCompress(kSmall))
std::string SkippableFrame(const std::string& payload) {
    std::string frame = "\x50\x2a\x4d\x18";
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    return frame + payload;
}
INSTANTIATE_TEST_SUITE_P(
    Zstd, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneFrame", &kZstd, [] { return Made("zstd -qc", Large()); }, true},
        FormatCase{"OneFrameFromTwoThreads", &kZstd, [] { return Made("zstd -qc -T2", Large()); },
                   true},
        FormatCase{"SeveralFrames", &kZstd,
                   [] {
                       return Made("zstd -qc", Large()) + ZstdSmall() + ZstdCompress(Other()) +
                              ZstdCompress("");
                   },
                   true},
        FormatCase{"ParallelCompressorFrames", &kZstd,
                   [] { return Made("pzstd -qc -p 2", Large()) + Made("pzstd -qc -p 2", Other()); },
                   true},
        FormatCase{"FramesEndingWhereAPieceIsFull", &kZstd,
                   [] { return ZstdCompress(OnePiece()) + ZstdSmall() + ZstdCompress(OnePiece()); },
                   true},
        FormatCase{"FrameOfEmptyData", &kZstd, [] { return Made("zstd -qc", ""); }, true},
        FormatCase{"SkippableFramesAround", &kZstd,
                   [] { return SkippableFrame("note") + ZstdSmall() + SkippableFrame(""); }, true},
        FormatCase{"EmptyFile", &kZstd, [] { return std::string(); }, false},
        FormatCase{"NotZstd", &kZstd, [] { return kSmall; }, false},
        FormatCase{"DamagedMagic", &kZstd, [] { return Flipped(ZstdSmall(), 0); }, false},
        FormatCase{"DamagedData", &kZstd, [] { return Flipped(Made("zstd -qc", Large()), 50000); },
                   false},
        FormatCase{"DamagedChecksum", &kZstd, [] { return FlippedFromEnd(ZstdSmall(), 1); }, false},
        FormatCase{"CutShort", &kZstd, [] { return Cut(Made("zstd -qc", Large()), 150000); },
                   false},
        FormatCase{"SecondFrameCutShort", &kZstd,
                   [] { return ZstdSmall() + Cut(ZstdCompress(Other()), 2000); }, false},
        FormatCase{"SecondFrameDamaged", &kZstd,
                   [] { return ZstdSmall() + Flipped(ZstdCompress(Other()), 3000); }, false},
        FormatCase{"SkippableFrameCutShort", &kZstd,
                   [] { return ZstdSmall() + Cut(SkippableFrame("note"), 10); }, false},
        // An RLE block longer than the frame's window: the one-shot decoder
        // of libzstd takes it, its streaming decoder and the tool do not.
        FormatCase{"BlockLargerThanItsWindow", &kZstd,
                   [] { return std::string("\x28\xb5\x2f\xfd\x00\x15\x2b\x78\x18\x78", 10); },
                   false},
        FormatCase{"TrailingZeros", &kZstd, [] { return ZstdSmall() + std::string(4, '\0'); },
                   false},
        FormatCase{"TrailingGarbage", &kZstd, [] { return ZstdSmall() + "garbage"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The names that pick the form --------------------------------------------

TEST(CompressedExpander, TheEndingOfTheNameInAnyCasePicksTheForm) {
    ScopedTempDir dir;
    struct Form {
        const char* name;
        std::string bytes;
    };
    const Form forms[] = {{"a.grb.GZ", GzipCompress(Other())},
                          {"b.grb.Xz", XzCompress(Other())},
                          {"c.grb.ZST", ZstdCompress(Other())},
                          {"d.grb.Bz2", Bz2Compress(Other())}};
    for (const Form& form : forms) {
        const std::string source = dir / form.name;
        WriteFile(source, form.bytes);
        CCompressedExpander expander;
        EXPECT_EQ(expander.Expand(source.c_str(), (dir / "out.grb").c_str()), 1) << form.name;
        EXPECT_TRUE(ReadFile(dir / "out.grb") == Other()) << form.name;
    }
}

TEST(CompressedExpander, DataOfAnotherFormUnderAnEndingFails) {
    ScopedTempDir dir;
    const std::string source = dir / "a.grb.zst", target = dir / "a.grb";
    WriteFile(source, GzipCompress(Other()));
    EXPECT_EQ(CCompressedExpander().Expand(source.c_str(), target.c_str()), 0);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
