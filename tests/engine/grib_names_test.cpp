// SPDX-License-Identifier: MIT
#include "engine/expansion/compression_format.h"
#include "engine/grib/grib_names.h"

#include <gtest/gtest.h>

namespace {

// Each row names a path and what the three functions must say of it; `expanded` is read only when
// `compressed` is true, so rows for plain paths leave it as nullptr.
struct NameCase {
    const char* name;
    const char* path;
    bool grib;
    bool compressed;
    const char* expanded; // only for compressed paths
};

// Lets gtest show a failing row by its case name rather than by its raw fields.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class SourceNames : public testing::TestWithParam<NameCase> {};

TEST_P(SourceNames, ClassifiesThePath) {
    const auto& c = GetParam();
    // The rows hold that case is ignored and that ".grb" counts after any dot, even when it is not
    // last or sits in a folder name, while ".gr2" and "rungrb" do not count.
    EXPECT_EQ(IsGribName(c.path), c.grib);
    // A compression ending counts only when it is the last one and something comes before its dot:
    // "/data/.bz2", "runbz2", ".zstd", ".tgz" and endings in folder names all stay plain.
    EXPECT_EQ(CompressionOf(c.path) != CompressionFormat::none, c.compressed);
    // Only compressed rows carry an expansion, so the expected text is never built from nullptr.
    if (c.compressed) {
        // The expansion drops only the last ending and keeps the case of what stays:
        // "/data/run.grb.gz.xz" gives "/data/run.grb.gz".
        EXPECT_EQ(ExpandedPathFor(c.path).str(), c.expanded);
    }
}

// Each instance is named after its row's name, so the names must stay unique and valid as test
// names.
INSTANTIATE_TEST_SUITE_P(
    Paths, SourceNames,
    testing::Values(
        NameCase{"PlainGrb", "/data/Run1.GRB", true, false, nullptr},
        NameCase{"Grib2Extension", "/data/run.grib2", true, false, nullptr},
        NameCase{"Grb2Extension", "/data/run.grb2", true, false, nullptr},
        NameCase{"GrbNotLast", "/data/run.grb.old", true, false, nullptr},
        NameCase{"GrbInAFolderName", "/data/x.grb/notes", true, false, nullptr},
        NameCase{"Gr2IsNotGrib", "/data/run.gr2", false, false, nullptr},
        NameCase{"NoDotIsNotGrib", "/data/rungrb", false, false, nullptr},
        NameCase{"CompressedGrb", "/data/Run2.grb.bz2", true, true, "/data/Run2.grb"},
        NameCase{"CompressedUpperCase", "/data/RUN2.GRB.BZ2", true, true, "/data/RUN2.GRB"},
        NameCase{"CompressedNotGrib", "/data/Wind.bz2", false, true, "/data/Wind"},
        NameCase{"Bz2InAFolderStaysPlain", "/data/bz2files/run3.grb", true, false, nullptr},
        NameCase{"Bz2InsideTheNameStaysPlain", "/data/run.bz2.grb", true, false, nullptr},
        NameCase{"NothingBeforeTheSuffix", "/data/.bz2", false, false, nullptr},
        NameCase{"SuffixWithoutDot", "/data/runbz2", false, false, nullptr},
        NameCase{"RelativeCompressed", "a.grb.bz2", true, true, "a.grb"},
        NameCase{"Gzip", "/data/Run.grb.gz", true, true, "/data/Run.grb"},
        NameCase{"GzipUpperCase", "/data/RUN.GRB.GZ", true, true, "/data/RUN.GRB"},
        NameCase{"Xz", "/data/run.grib2.xz", true, true, "/data/run.grib2"},
        NameCase{"XzMixedCase", "/data/run.grb.xZ", true, true, "/data/run.grb"},
        NameCase{"Zstd", "/data/run.grb.zst", true, true, "/data/run.grb"},
        NameCase{"ZstdUpperCase", "/data/run.grb.ZST", true, true, "/data/run.grb"},
        NameCase{"OnlyTheLastEndingGoes", "/data/run.grb.gz.xz", true, true, "/data/run.grb.gz"},
        NameCase{"NothingBeforeGz", "/data/.gz", false, false, nullptr},
        NameCase{"ZstdLongFormIsNotAnEnding", "/data/run.grb.zstd", true, false, nullptr},
        NameCase{"GzInAFolderStaysPlain", "/data/x.gz/run.grb", true, false, nullptr},
        NameCase{"TgzIsNotAnEnding", "/data/run.tgz", false, false, nullptr},
        NameCase{"Empty", "", false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
