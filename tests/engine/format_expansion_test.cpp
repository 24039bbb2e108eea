// SPDX-License-Identifier: MIT
// gzip, xz and zstd sources expanded as their own tools expand them. Each
// fixture is made with the tool (or by hand, for what no tool writes) and
// expanded three ways: by the tool, and by the expander on one thread and on
// two. Where the tool succeeds the expander must give its output byte for
// byte; where the tool fails the expander must fail and leave the target as
// it was. Each row also says which of the two it is, so a fixture that does
// not show what its name says is caught.
#include "engine/compressed_expander.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::string kSmall = "GRIB small message 7777";
const std::string kLarge = PatternBytes(300000, 1);
const std::string kOther = PatternBytes(70000, 2);
// As large as the pieces the decoders write (gzip's are smaller), so that
// a member or frame ends exactly where a piece is full.
// Compressible, so that the decoders hold part of it inside.
const std::string kOnePiece = [] {
    std::string bytes;
    while (bytes.size() < (1 << 20))
        bytes += PatternBytes(1000, static_cast<unsigned>(bytes.size() % 7));
    return bytes.substr(0, 1 << 20);
}();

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
const std::string kGzipSmall = GzipCompress(kSmall);
INSTANTIATE_TEST_SUITE_P(
    Gzip, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneMember", &kGzip, [] { return Made("gzip -c", kLarge); }, true},
        FormatCase{"SeveralMembers", &kGzip,
                   [] {
                       return Made("gzip -c", kLarge) + Made("gzip -1c", kSmall) +
                              GzipCompress(kOther);
                   },
                   true},
        FormatCase{"MemberOfEmptyData", &kGzip, [] { return Made("gzip -c", ""); }, true},
        FormatCase{"MembersEndingWhereAPieceIsFull", &kGzip,
                   [] { return GzipCompress(kOnePiece.substr(0, 256 << 10)) + kGzipSmall; }, true},
        FormatCase{"PigzMember", &kGzip, [] { return Made("pigz -c -p 2 -b 128", kLarge); }, true},
        FormatCase{"EmptyFile", &kGzip, [] { return std::string(); }, false},
        FormatCase{"NotGzip", &kGzip, [] { return kSmall; }, false},
        FormatCase{"ReservedFlagInHeader", &kGzip, [] { return Flipped(kGzipSmall, 3); }, false},
        FormatCase{"UnknownMethodInHeader", &kGzip, [] { return Flipped(kGzipSmall, 2); }, false},
        FormatCase{"DamagedData", &kGzip, [] { return Flipped(Made("gzip -c", kLarge), 5000); },
                   false},
        FormatCase{"DamagedChecksum", &kGzip, [] { return FlippedFromEnd(kGzipSmall, 8); }, false},
        FormatCase{"DamagedLength", &kGzip, [] { return FlippedFromEnd(kGzipSmall, 2); }, false},
        FormatCase{"CutShort", &kGzip, [] { return Cut(Made("gzip -c", kLarge), 100000); }, false},
        FormatCase{"CutInTheTrailer", &kGzip, [] { return Cut(kGzipSmall, kGzipSmall.size() - 3); },
                   false},
        FormatCase{"SecondMemberDamaged", &kGzip,
                   [] { return kGzipSmall + Flipped(GzipCompress(kOther), 3000); }, false},
        FormatCase{"SecondMemberCutShort", &kGzip,
                   [] { return kGzipSmall + Cut(GzipCompress(kOther), 20); }, false},
        FormatCase{"TrailingZeros", &kGzip, [] { return kGzipSmall + std::string(100, '\0'); },
                   true},
        FormatCase{"OneTrailingZero", &kGzip, [] { return kGzipSmall + std::string(1, '\0'); },
                   true},
        FormatCase{"TrailingGarbage", &kGzip, [] { return kGzipSmall + "garbage"; }, true},
        FormatCase{"ZerosThenGarbage", &kGzip,
                   [] { return kGzipSmall + std::string(3, '\0') + "x"; }, true},
        FormatCase{"OneTrailingByte", &kGzip, [] { return kGzipSmall + "g"; }, false},
        FormatCase{"TrailingMagicOnly", &kGzip, [] { return kGzipSmall + "\x1f\x8b"; }, false},
        FormatCase{"TrailingCompressMagic", &kGzip,
                   [] { return kGzipSmall + "\x1f\x9d" + "garbage"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// xz: streams one after another, with stream padding (multiples of four
// zero bytes) between and after them; nothing else may follow.
const std::string kXzSmall = XzCompress(kSmall);
INSTANTIATE_TEST_SUITE_P(
    Xz, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneBlock", &kXz, [] { return Made("xz -c", kLarge); }, true},
        FormatCase{"SeveralBlocks", &kXz,
                   [] { return Made("xz -c -T2 --block-size=65536", kLarge); }, true},
        FormatCase{"SeveralBlocksFromTheLibrary", &kXz, [] { return XzCompress(kLarge, 50000); },
                   true},
        FormatCase{"SeveralStreams", &kXz,
                   [] {
                       return Made("xz -c -T2 --block-size=65536", kLarge) + kXzSmall +
                              XzCompress(kOther);
                   },
                   true},
        FormatCase{"StreamsEndingWhereAPieceIsFull", &kXz,
                   [] { return XzCompress(kOnePiece) + kXzSmall; }, true},
        FormatCase{"StreamOfEmptyData", &kXz, [] { return Made("xz -c", ""); }, true},
        FormatCase{"EmptyFile", &kXz, [] { return std::string(); }, false},
        FormatCase{"NotXz", &kXz, [] { return kSmall; }, false},
        FormatCase{"DamagedHeader", &kXz, [] { return Flipped(kXzSmall, 7); }, false},
        FormatCase{"DamagedData", &kXz,
                   [] { return Flipped(Made("xz -c -T2 --block-size=65536", kLarge), 90000); },
                   false},
        FormatCase{"DamagedFooterChecksum", &kXz, [] { return FlippedFromEnd(kXzSmall, 12); },
                   false},
        FormatCase{"DamagedBlockChecksum", &kXz,
                   [] {
                       // The block's CRC64 ends where the index begins: the
                       // index holds 12 bytes for one small block, then the
                       // 12-byte footer.
                       return FlippedFromEnd(kXzSmall, 12 + 12 + 1);
                   },
                   false},
        FormatCase{"CutShort", &kXz,
                   [] { return Cut(Made("xz -c -T2 --block-size=65536", kLarge), 150000); }, false},
        FormatCase{"CutInTheFooter", &kXz, [] { return Cut(kXzSmall, kXzSmall.size() - 1); },
                   false},
        FormatCase{"SecondStreamDamaged", &kXz,
                   [] { return kXzSmall + Flipped(XzCompress(kOther), 3000); }, false},
        FormatCase{"StreamPadding", &kXz, [] { return kXzSmall + std::string(8, '\0') + kXzSmall; },
                   true},
        FormatCase{"TrailingPadding", &kXz, [] { return kXzSmall + std::string(4, '\0'); }, true},
        FormatCase{"PaddingNotAMultipleOfFour", &kXz,
                   [] { return kXzSmall + std::string(3, '\0'); }, false},
        FormatCase{"TrailingGarbage", &kXz, [] { return kXzSmall + "garbage"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// zstd: frames one after another, skippable frames passed over; nothing else
// may follow.
const std::string kZstdSmall = ZstdCompress(kSmall);
std::string SkippableFrame(const std::string& payload) {
    std::string frame = "\x50\x2a\x4d\x18";
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    return frame + payload;
}
INSTANTIATE_TEST_SUITE_P(
    Zstd, ExpandLikeTheTool,
    testing::Values(
        FormatCase{"OneFrame", &kZstd, [] { return Made("zstd -qc", kLarge); }, true},
        FormatCase{"OneFrameFromTwoThreads", &kZstd, [] { return Made("zstd -qc -T2", kLarge); },
                   true},
        FormatCase{"SeveralFrames", &kZstd,
                   [] {
                       return Made("zstd -qc", kLarge) + kZstdSmall + ZstdCompress(kOther) +
                              ZstdCompress("");
                   },
                   true},
        FormatCase{"ParallelCompressorFrames", &kZstd,
                   [] { return Made("pzstd -qc -p 2", kLarge) + Made("pzstd -qc -p 2", kOther); },
                   true},
        FormatCase{"FramesEndingWhereAPieceIsFull", &kZstd,
                   [] { return ZstdCompress(kOnePiece) + kZstdSmall + ZstdCompress(kOnePiece); },
                   true},
        FormatCase{"FrameOfEmptyData", &kZstd, [] { return Made("zstd -qc", ""); }, true},
        FormatCase{"SkippableFramesAround", &kZstd,
                   [] { return SkippableFrame("note") + kZstdSmall + SkippableFrame(""); }, true},
        FormatCase{"EmptyFile", &kZstd, [] { return std::string(); }, false},
        FormatCase{"NotZstd", &kZstd, [] { return kSmall; }, false},
        FormatCase{"DamagedMagic", &kZstd, [] { return Flipped(kZstdSmall, 0); }, false},
        FormatCase{"DamagedData", &kZstd, [] { return Flipped(Made("zstd -qc", kLarge), 50000); },
                   false},
        FormatCase{"DamagedChecksum", &kZstd, [] { return FlippedFromEnd(kZstdSmall, 1); }, false},
        FormatCase{"CutShort", &kZstd, [] { return Cut(Made("zstd -qc", kLarge), 150000); }, false},
        FormatCase{"SecondFrameCutShort", &kZstd,
                   [] { return kZstdSmall + Cut(ZstdCompress(kOther), 2000); }, false},
        FormatCase{"SecondFrameDamaged", &kZstd,
                   [] { return kZstdSmall + Flipped(ZstdCompress(kOther), 3000); }, false},
        FormatCase{"SkippableFrameCutShort", &kZstd,
                   [] { return kZstdSmall + Cut(SkippableFrame("note"), 10); }, false},
        // An RLE block longer than the frame's window: the one-shot decoder
        // of libzstd takes it, its streaming decoder and the tool do not.
        FormatCase{"BlockLargerThanItsWindow", &kZstd,
                   [] { return std::string("\x28\xb5\x2f\xfd\x00\x15\x2b\x78\x18\x78", 10); },
                   false},
        FormatCase{"TrailingZeros", &kZstd, [] { return kZstdSmall + std::string(4, '\0'); },
                   false},
        FormatCase{"TrailingGarbage", &kZstd, [] { return kZstdSmall + "garbage"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The names that pick the form --------------------------------------------

TEST(CompressedExpander, TheEndingOfTheNameInAnyCasePicksTheForm) {
    ScopedTempDir dir;
    struct Form {
        const char* name;
        std::string bytes;
    };
    const Form forms[] = {{"a.grb.GZ", GzipCompress(kOther)},
                          {"b.grb.Xz", XzCompress(kOther)},
                          {"c.grb.ZST", ZstdCompress(kOther)},
                          {"d.grb.Bz2", Bz2Compress(kOther)}};
    for (const Form& form : forms) {
        const std::string source = dir / form.name;
        WriteFile(source, form.bytes);
        CCompressedExpander expander;
        EXPECT_EQ(expander.Expand(source.c_str(), (dir / "out.grb").c_str()), 1) << form.name;
        EXPECT_TRUE(ReadFile(dir / "out.grb") == kOther) << form.name;
    }
}

TEST(CompressedExpander, DataOfAnotherFormUnderAnEndingFails) {
    ScopedTempDir dir;
    const std::string source = dir / "a.grb.zst", target = dir / "a.grb";
    WriteFile(source, GzipCompress(kOther));
    EXPECT_EQ(CCompressedExpander().Expand(source.c_str(), target.c_str()), 0);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
