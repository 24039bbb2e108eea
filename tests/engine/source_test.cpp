// SPDX-License-Identifier: MIT
// What a picked path becomes when a run begins, and that a name without a
// known ending is a plain source all the way through a run.
#include "engine/expansion/compressed_expander.h"
#include "engine/run/combine.h"
#include "engine/run/source.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A path in the test's folder, the form and copy its name gives, and whether
// the name says GRIB.
struct NameCase {
    const char* name;
    const char* file;
    CompressionFormat form;
    const char* appended; // relative to the folder, like the file
    bool nameSaysGrib;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class DecidedByName : public testing::TestWithParam<NameCase> {};

TEST_P(DecidedByName, FormCopyAndSizeComeFromTheOneDecision) {
    const NameCase& c = GetParam();
    ScopedTempDir dir;
    const std::string content = "twelve bytes";
    WriteFile(dir / c.file, content);

    const Source source = DecideSource((dir / c.file).c_str());

    EXPECT_EQ(source.picked.str(), dir / c.file);
    EXPECT_EQ(source.form, c.form);
    EXPECT_EQ(source.Compressed(), c.form != CompressionFormat::none);
    EXPECT_EQ(source.appended.str(), dir / c.appended);
    EXPECT_EQ(source.copyIdentity.has_value(), source.Compressed());
    EXPECT_EQ(source.kind, Source::Kind::regularFile);
    EXPECT_TRUE(source.RegularFile());
    EXPECT_EQ(source.size, content.size());
    EXPECT_EQ(source.nameSaysGrib, c.nameSaysGrib);
    EXPECT_TRUE(source.identity.SameFileAs(FileIdentity((dir / c.file).c_str())));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DecidedByName,
    testing::Values(
        NameCase{"Bzip2", "a.grb.bz2", CompressionFormat::bzip2, "a.grb", true},
        NameCase{"Gzip", "a.grb.gz", CompressionFormat::gzip, "a.grb", true},
        NameCase{"Xz", "a.grib2.xz", CompressionFormat::xz, "a.grib2", true},
        NameCase{"Zstd", "a.grb.zst", CompressionFormat::zstd, "a.grb", true},
        NameCase{"Bzip2UpperCase", "A.GRB.BZ2", CompressionFormat::bzip2, "A.GRB", true},
        NameCase{"GzipUpperCase", "A.GRB.GZ", CompressionFormat::gzip, "A.GRB", true},
        NameCase{"XzMixedCase", "a.grb.Xz", CompressionFormat::xz, "a.grb", true},
        NameCase{"ZstdUpperCase", "a.grb.ZST", CompressionFormat::zstd, "a.grb", true},
        NameCase{"PlainGrib", "a.grb", CompressionFormat::none, "a.grb", true},
        NameCase{"NoEndingAtAll", "run", CompressionFormat::none, "run", false},
        NameCase{"UnknownEnding", "run.dat", CompressionFormat::none, "run.dat", false},
        NameCase{"LongFormIsNoEnding", "a.grb.zstd", CompressionFormat::none, "a.grb.zstd", true},
        NameCase{"OnlyTheLastEndingGoes", "a.grb.gz.bz2", CompressionFormat::bzip2, "a.grb.gz",
                 true},
        NameCase{"NothingBeforeTheEnding", ".bz2", CompressionFormat::none, ".bz2", false},
        NameCase{"CompressedNotGrib", "wind.xz", CompressionFormat::xz, "wind", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(DecideSource, TellsWhatStandsAtThePath) {
    ScopedTempDir dir;
    fs::create_directory(dir / "folder.grb.bz2");
    ASSERT_EQ(mkfifo((dir / "pipe.grb").c_str(), 0600), 0);
    WriteFile(dir / "empty.grb", "");
    fs::create_symlink(dir / "empty.grb", dir / "link.grb");
    fs::create_symlink(dir / "gone.grb", dir / "dangling.grb");
    const struct {
        const char* file;
        Source::Kind kind;
    } cases[] = {
        {"folder.grb.bz2", Source::Kind::folder},  {"pipe.grb", Source::Kind::other},
        {"missing.grb.gz", Source::Kind::missing}, {"dangling.grb", Source::Kind::missing},
        {"empty.grb", Source::Kind::regularFile},  {"link.grb", Source::Kind::regularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Source source = DecideSource((dir / c.file).c_str());
        EXPECT_EQ(source.kind, c.kind);
        EXPECT_EQ(source.RegularFile(), c.kind == Source::Kind::regularFile);
        EXPECT_EQ(source.size, 0u);
    }
    // The form is the name's, whatever stands there.
    EXPECT_EQ(DecideSource((dir / "folder.grb.bz2").c_str()).form, CompressionFormat::bzip2);
    EXPECT_EQ(DecideSource((dir / "missing.grb.gz").c_str()).form, CompressionFormat::gzip);
}

TEST(DecideSource, DecidesEveryPathInItsOrder) {
    CStringArray paths;
    paths.Add("b.gz");
    paths.Add("a");
    const std::vector<Source> sources = DecideSources(paths);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].picked.str(), "b.gz");
    EXPECT_EQ(sources[0].form, CompressionFormat::gzip);
    EXPECT_EQ(sources[1].picked.str(), "a");
    EXPECT_EQ(sources[1].form, CompressionFormat::none);
}

// bzip2 data under a name with no known ending is a plain source: it is
// never expanded, so no copy is made and no expansion is reported; it holds
// no GRIB, so nothing of it is joined.
TEST(NoEndingMeansPlain, ThroughARun) {
    ScopedTempDir dir;
    const std::string grib = GribText("kept");
    WriteFile(dir / "a.grb", grib);
    WriteFile(dir / "packed", Bz2Compress(GribText("packed")));
    WriteFile(dir / "plain", grib);
    CStringArray sources;
    for (const char* name : {"a.grb", "packed", "plain"})
        sources.Add((dir / name).c_str());
    FolderSnapshot expected = TakeSnapshot(dir.path());
    expected["out.grb"] = "file " + grib + grib;

    MessageRecorder recorder;
    JoinReport report;
    CombineShown(sources, (dir / "out.grb").c_str(), &report);

    EXPECT_TRUE(recorder.texts().empty()) << testing::PrintToString(recorder.texts());
    ASSERT_EQ(report.sources.size(), 3u);
    EXPECT_FALSE(report.sources[1].joined);
    EXPECT_TRUE(report.sources[2].joined);
    // Only the destination is new: no copy of the plain sources was made.
    EXPECT_EQ(TakeSnapshot(dir.path()), expected);
}

TEST(NoEndingMeansPlain, TheExpanderExpandsNothingOfAPlainSource) {
    ScopedTempDir dir;
    const std::string target = dir / "target";
    WriteFile(dir / "packed", Bz2Compress(GribText("packed")));
    WriteFile(target, "earlier file");
    CCompressedExpander expander;
    EXPECT_EQ(expander.Expand((dir / "packed").c_str(), target.c_str()), 0);
    EXPECT_EQ(expander.Expand(CompressionFormat::none, (dir / "packed").c_str(), target.c_str()),
              0);
    EXPECT_EQ(ReadFile(target), "earlier file");
    // The same data, told its form, expands.
    EXPECT_EQ(expander.Expand(CompressionFormat::bzip2, (dir / "packed").c_str(), target.c_str()),
              1);
    EXPECT_EQ(ReadFile(target), GribText("packed"));
}

} // namespace
