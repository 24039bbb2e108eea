// SPDX-License-Identifier: MIT
// The expanded copies under hostile conditions: links planted at the target,
// a folder shared with others, and a source that expands beyond the free space.
#include "engine/expansion/bzip2/bz2_expander.h"
#include "engine/run/combine.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string kPlain = GribMessage(10000, 5);

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

struct LinkCase {
    const char* name;
    bool hardLink; // else a symbolic link
    bool sourceIntact;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkAtTheTarget : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkAtTheTarget, IsNeverWrittenThrough) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    const std::string source = dir / "a.grb.bz2", target = dir / "a.grb", other = dir / "other";
    const std::string compressed = Bz2Compress(kPlain);
    WriteFile(source, c.sourceIntact ? compressed : compressed.substr(0, compressed.size() / 2));
    WriteFile(other, "someone else's file");
    if (c.hardLink)
        fs::create_hard_link(other, target);
    else
        fs::create_symlink(other, target);
    const ino_t otherInode = InodeOf(other);

    CBz2Expander expander;
    EXPECT_EQ(expander.Expand(source.c_str(), target.c_str()), c.sourceIntact ? 1 : 0);

    EXPECT_EQ(ReadFile(other), "someone else's file");
    EXPECT_EQ(InodeOf(other), otherInode);
    if (c.sourceIntact) {
        EXPECT_EQ(fs::status(target).type(), fs::file_type::regular);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_NE(InodeOf(target), otherInode);
        EXPECT_EQ(ReadFile(target), kPlain);
        EXPECT_EQ(fs::hard_link_count(other), 1u);
    } else {
        EXPECT_EQ(InodeOf(target), c.hardLink ? otherInode : InodeOf(target));
        EXPECT_EQ(fs::is_symlink(target), !c.hardLink) << "the failed expansion moved the link";
        EXPECT_EQ(fs::hard_link_count(other), c.hardLink ? 2u : 1u);
    }
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 3u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkAtTheTarget,
                         testing::Values(LinkCase{"HardLinkReplaced", true, true},
                                         LinkCase{"SymbolicLinkReplaced", false, true},
                                         LinkCase{"HardLinkKeptOnFailure", true, false},
                                         LinkCase{"SymbolicLinkKeptOnFailure", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary files of the expansions recorded in `faults`.
std::vector<CallRecord> TemporaryOpens(const FaultInjector& faults) {
    std::vector<CallRecord> opens;
    for (const auto& call : faults.calls())
        if (call.call == SysCall::open && (call.detail & O_CREAT))
            opens.push_back(call);
    return opens;
}

// A temporary folder holding an intact source, a.grb.bz2, and the path of
// its expansion, a.grb, in the folder's subfolder `folder` (made when named).
struct IntactSource {
    explicit IntactSource(const std::string& folder = "") {
        fs::create_directories(dir.path() / folder);
        target = (dir.path() / folder / "a.grb").string();
        WriteFile(source, Bz2Compress(kPlain));
    }
    // The expansion of the source onto the target, by a new expander.
    int Expand() const { return CBz2Expander().Expand(source.c_str(), target.c_str()); }

    ScopedTempDir dir;
    const std::string source = dir / "a.grb.bz2";
    std::string target;
};

TEST(ExpansionSecurity, TemporaryFileIsNewPrivateToTheCallAndBesideTheTarget) {
    const IntactSource files("shared");
    const UnnamedFilesRefused namedOnly;
    FaultInjector faults;
    ASSERT_EQ(files.Expand(), 1);
    ASSERT_EQ(files.Expand(), 1);

    const auto opens = TemporaryOpens(faults);
    ASSERT_EQ(opens.size(), 2u);
    std::set<std::string> names;
    for (const auto& open : opens) {
        EXPECT_EQ(open.detail & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW)
            << "a name someone planted could be opened";
        EXPECT_EQ(fs::path(open.path).parent_path(), fs::path(files.target).parent_path());
        names.insert(open.path);
    }
    EXPECT_EQ(names.size(), 2u) << "the temporary name is predictable";
    EXPECT_EQ(ReadFile(files.target), kPlain);
    EXPECT_EQ(TakeSnapshot(files.dir.path() / "shared").size(), 1u);
}

TEST(ExpansionSecurity, ANameAlreadyTakenIsPassedOverForAnotherOne) {
    const IntactSource files;
    const UnnamedFilesRefused namedOnly;
    FaultInjector faults;
    // The source, then the refused file without a name, then the names.
    faults.Inject(SysCall::open, 2, Failure::Error(EEXIST), 3);
    EXPECT_EQ(files.Expand(), 1);

    const auto opens = TemporaryOpens(faults);
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(
        std::set<std::string>({opens[0].path, opens[1].path, opens[2].path, opens[3].path}).size(),
        4u);
    EXPECT_EQ(ReadFile(files.target), kPlain);
    EXPECT_EQ(TakeSnapshot(files.dir.path()).size(), 2u);
}

TEST(ExpansionSecurity, WithoutRandomBitsTheNameStillVariesAndTheExpansionWorks) {
    const IntactSource files;
    const UnnamedFilesRefused namedOnly;
    FaultInjector faults;
    faults.Inject(SysCall::getrandom, 0, Failure::Error(ENOSYS), -1);
    faults.Inject(SysCall::open, 2, Failure::Error(EEXIST), 1);
    EXPECT_EQ(files.Expand(), 1);
    const auto opens = TemporaryOpens(faults);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_NE(opens[0].path, opens[1].path);
    EXPECT_EQ(ReadFile(files.target), kPlain);
}

// Where the file system can make a file without a name, the expansion is
// one until it is complete: made in the target's folder, given a random
// hidden name only to be linked to the target where nothing stands there, or
// renamed onto the earlier copy, a name already taken passed over for
// another.
TEST(ExpansionSecurity, UnfinishedExpansionHasNoNameAndIsNamedAtRandomBesideTheTarget) {
    const IntactSource files("shared");
    const std::string& target = files.target;
    FaultInjector faults;
    // The first two names the second expansion picks are taken.
    faults.Inject(SysCall::linkat, 2, Failure::Error(EEXIST), 2);
    ASSERT_EQ(files.Expand(), 1);
    ASSERT_EQ(files.Expand(), 1);

    int unnamed = 0;
    int placed = 0;
    std::vector<std::string> names;
    for (const auto& call : faults.calls()) {
        if (call.call == SysCall::open && (call.detail & O_TMPFILE) == O_TMPFILE) {
            ++unnamed;
            EXPECT_EQ(fs::path(call.path), fs::path(target).parent_path() / "");
        }
        EXPECT_FALSE(call.call == SysCall::open && (call.detail & O_CREAT))
            << "a named temporary file was made: " << call.path;
        if (call.call == SysCall::linkat && call.path == target) {
            ++placed;
        } else if (call.call == SysCall::linkat) {
            EXPECT_EQ(fs::path(call.path).parent_path(), fs::path(target).parent_path());
            EXPECT_TRUE(call.path.ends_with(".part")) << call.path;
            names.push_back(call.path);
        }
    }
    EXPECT_EQ(unnamed, 2);
    EXPECT_EQ(placed, 1) << "the first copy is linked where nothing stood";
    ASSERT_EQ(names.size(), 4u) << "one name each, two taken names passed over";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u)
        << "the hidden name is predictable";
    EXPECT_EQ(ReadFile(target), kPlain);
    EXPECT_EQ(TakeSnapshot(files.dir.path() / "shared").size(), 1u);
}

TEST(ExpansionSecurity, ADecompressionBombEndsInTheFullDiskFailureAndTheRunGoesOn) {
    // The destination's new file is made in a folder of its own, where the
    // disk has room: only the expansion's folder is full.
    ScopedTempDir dir, elsewhere;
    MessageRecorder recorder;
    const std::string bomb = dir / "bomb.grb.bz2", copy = dir / "bomb.grb";
    const std::string plain = dir / "a.grb", out = elsewhere / "out.grb";
    const std::string compressed = Bz2Compress(std::string(8 << 20, '\0'));
    ASSERT_LT(compressed.size(), 4096u) << "not a bomb";
    WriteFile(bomb, compressed);
    WriteFile(copy, "the copy of an earlier run");
    WriteFile(plain, kPlain);
    const int descriptors = OpenDescriptorCount();

    constexpr std::size_t kFreeSpace = 1 << 20;
    FaultInjector faults;
    // The expansion's file, known by its folder while it has no name.
    const std::string folder = dir.path().string() + "/";
    const auto temporary = [folder](const std::string& path) {
        return path.starts_with(folder) && (path.ends_with(".part") || path == folder);
    };
    faults.LimitWrites(temporary, kFreeSpace);
    CStringArray sources;
    sources.Add(bomb.c_str());
    sources.Add(plain.c_str());
    CombineShown(sources, out.c_str());

    EXPECT_EQ(recorder.texts(),
              std::vector<std::string>{"Could not expand compressed GRIB file " + bomb + "."});
    EXPECT_EQ(ReadFile(copy), "the copy of an earlier run");
    EXPECT_EQ(ReadFile(out), kPlain);
    EXPECT_EQ(ReadFile(bomb), compressed);
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 3u) << "a partial copy was left behind";
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    int temporaryWrites = 0;
    for (const auto& call : faults.calls())
        temporaryWrites += call.call == SysCall::write && temporary(call.path);
    EXPECT_LE(temporaryWrites, static_cast<int>(kFreeSpace / 4096) + 2)
        << "the expansion went on after the disk was full";
}

} // namespace
