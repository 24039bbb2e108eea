// SPDX-License-Identifier: MIT
#include "engine/run/combine.h"
#include "engine/run/run_observer.h"
#include "platform/core/cfile.h"
#include "platform/core/exceptions.h"
#include "tests/support/compressed_fixtures.h"
#include "tests/support/fault_injection.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/message_recorder.h"
#include "tests/support/shown_run.h"
#include "tests/support/test_files.h"
#include "ui/texts/user_texts.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

CStringArray Sources(std::initializer_list<std::string> paths) {
    CStringArray list;
    for (const auto& path : paths)
        list.Add(path.c_str());
    return list;
}

class CombineRun : public testing::Test {
protected:
    std::string Plain(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    std::string Compressed(const std::string& name, const std::string& plain) {
        WriteFile(dir / name, Bz2Compress(plain));
        return dir / name;
    }

    ScopedTempDir dir;
    MessageRecorder recorder;
};

TEST_F(CombineRun, JoinsPlainAndCompressedSourcesInListOrder) {
    const std::string a = GribMessage(70000, 1), b = GribMessage(9000, 2), c = GribMessage(20, 3);
    const std::string out = dir / "out.grb";
    WriteFile(out, "old content that must go");

    CombineShown(Sources({Compressed("B.GRB.BZ2", b), Plain("a.grb", a), Plain("c.grib", c),
                          Plain("notes.txt", "skipped")}),
                 out.c_str());

    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), b + a + c);
    EXPECT_EQ(ReadFile(dir / "B.GRB"), b) << "the expanded copy stays beside its source";
}

// A run that joins nothing (no source, or none that holds GRIB) leaves the
// destination as it was: the old one byte for byte, or none where there was
// none, and no other file.
TEST_F(CombineRun, ARunThatJoinsNothingLeavesTheDestinationAsItWas) {
    const std::string notGrib = Plain("notes.txt", "no GRIB here");
    for (const bool earlier : {true, false}) {
        for (const CStringArray& sources : {CStringArray(), Sources({notGrib})}) {
            const std::string out = dir / "out.grb";
            fs::remove(out);
            if (earlier)
                WriteFile(out, "an earlier result");
            const FolderSnapshot before = TakeSnapshot(dir.path());
            CombineShown(sources, out.c_str());
            EXPECT_EQ(TakeSnapshot(dir.path()), before)
                << sources.GetSize() << " sources, earlier result: " << earlier;
        }
    }
    EXPECT_TRUE(recorder.boxes().empty());
}

// Every source is opened to see whether it holds GRIB, so each one says that
// the destination cannot be opened.
TEST_F(CombineRun, EmptyDestinationReportsEachSourceAndStillExpands) {
    const std::string packed = Compressed("b.grb.bz2", GribText("G"));
    CombineShown(Sources({Plain("a.grb", GribText("G")), packed, Plain("c.txt", "x")}), "");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"Could not open output GRIB file .",
                                                          "Could not open output GRIB file .",
                                                          "Could not open output GRIB file ."}));
    EXPECT_EQ(ReadFile(dir / "b.grb"), GribText("G"));
}

TEST_F(CombineRun, PlainFileInAFolderNamedBz2IsAppendedAsItself) {
    fs::create_directory(dir.path() / "bz2files");
    const std::string src = Plain("bz2files/run3.grb", GribText("3"));
    const std::string out = dir / "out.grb";
    CombineShown(Sources({src}), out.c_str());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), GribText("3"));
}

TEST_F(CombineRun, CompressedSourceWithoutGribNameIsExpandedButNotAppended) {
    const std::string out = dir / "out.grb";
    CombineShown(Sources({Compressed("Wind.bz2", "wind"), Plain("a.grb", GribText("G"))}),
                 out.c_str());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(dir / "Wind"), "wind");
    EXPECT_EQ(ReadFile(out), GribText("G"));
}

TEST_F(CombineRun, FailedExpansionIsReportedSkippedAndKeepsTheOldCopy) {
    const std::string out = dir / "out.grb";
    const std::string broken = Plain("bad.grb.bz2", "not bzip2 at all");
    WriteFile(dir / "bad.grb", "previous expansion");
    const std::string missing = dir / "gone.grb.bz2";

    CombineShown(Sources({broken, missing, Plain("a.grb", GribText("G"))}), out.c_str());

    EXPECT_EQ(recorder.texts(),
              (std::vector<std::string>{"Could not expand compressed GRIB file " + broken + ".",
                                        "Could not expand compressed GRIB file " + missing + "."}));
    EXPECT_EQ(ReadFile(out), GribText("G"));
    EXPECT_EQ(ReadFile(dir / "bad.grb"), "previous expansion");
    EXPECT_FALSE(fs::exists(dir / "gone.grb"));
}

TEST_F(CombineRun, MissingPlainSourceIsReportedByItsOwnPath) {
    const std::string out = dir / "out.grb", missing = dir / "Missing.GRB";
    CombineShown(Sources({missing, Plain("a.grb", GribText("G"))}), out.c_str());
    EXPECT_EQ(recorder.texts(),
              std::vector<std::string>{"Cound not open input GRIB file " + missing + "."});
    EXPECT_EQ(ReadFile(out), GribText("G"));
}

struct ClashCase {
    const char* name;
    // Builds the sources in `dir` and returns them with the destination.
    std::function<std::pair<CStringArray, std::string>(const ScopedTempDir&)> make;
};

void PrintTo(const ClashCase& c, std::ostream* out) {
    *out << c.name;
}

class DestinationAmongSources : public testing::TestWithParam<ClashCase> {};

TEST_P(DestinationAmongSources, RefusesBeforeTouchingAnyFile) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    auto [sources, destination] = GetParam().make(dir);
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            before[entry.path()] = ReadFile(entry.path());

    EXPECT_THROW(CombineShown(sources, destination.c_str()), CUserException);

    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"The output GRIB file " + destination +
                                                         " is also one of the sources."});
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            after[entry.path()] = ReadFile(entry.path());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, DestinationAmongSources,
    testing::Values(
        ClashCase{"SamePath",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "a.grb", "A");
                      WriteFile(d / "b.grb", "B");
                      return std::pair{Sources({d / "a.grb", d / "b.grb"}), d / "b.grb"};
                  }},
        ClashCase{"ReachedThroughASymbolicLink",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "a.grb", "A");
                      fs::create_symlink(d / "a.grb", d / "link.grb");
                      return std::pair{Sources({d / "a.grb"}), d / "link.grb"};
                  }},
        ClashCase{"ReachedThroughAHardLink",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "a.grb", "A");
                      fs::create_hard_link(d / "a.grb", d / "twin.grb");
                      return std::pair{Sources({d / "a.grb"}), d / "twin.grb"};
                  }},
        ClashCase{"ExistingExpandedCopy",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "b.grb.bz2", Bz2Compress("B"));
                      WriteFile(d / "b.grb", "old copy");
                      return std::pair{Sources({d / "b.grb.bz2"}), d / "b.grb"};
                  }},
        ClashCase{"ExpandedCopyNotMadeYetThroughAnotherFolderPath",
                  [](const ScopedTempDir& d) {
                      fs::create_directory(d.path() / "sub");
                      WriteFile(d / "sub/b.grb.bz2", Bz2Compress("B"));
                      return std::pair{Sources({d / "sub/b.grb.bz2"}), d / "sub/../sub/./b.grb"};
                  }},
        // "link/.." is the folder above the link's target, not the folder
        // that holds the link: the destination is the copy's own path.
        ClashCase{"ExpandedCopyNotMadeYetThroughALinkAndDotDot",
                  [](const ScopedTempDir& d) {
                      fs::create_directories(d.path() / "real/deep");
                      fs::create_directory(d.path() / "work");
                      fs::create_directory_symlink(d.path() / "real/deep", d.path() / "work/link");
                      WriteFile(d / "work/a.grb", "A");
                      WriteFile(d / "real/out.grb.bz2", Bz2Compress("B"));
                      return std::pair{Sources({d / "work/a.grb", d / "real/out.grb.bz2"}),
                                       d / "work/link/../out.grb"};
                  }},
        // A link whose target does not exist yet names the place its target
        // will be: opened as a source, it would read the destination.
        ClashCase{"DanglingLinkToTheDestination",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "a.grb", "A");
                      fs::create_symlink("out.grb", d / "l.grb");
                      return std::pair{Sources({d / "a.grb", d / "l.grb"}), d / "out.grb"};
                  }},
        ClashCase{"ChainOfDanglingLinksThroughAnotherFolder",
                  [](const ScopedTempDir& d) {
                      fs::create_directory(d.path() / "sub");
                      // Each relative target is taken from its own link's folder.
                      fs::create_symlink("sub/l2.grb", d / "l1.grb");
                      fs::create_symlink("../out.grb", d / "sub/l2.grb");
                      return std::pair{Sources({d / "l1.grb"}), d / "sub/../out.grb"};
                  }},
        ClashCase{"DanglingLinkToTheExpandedCopysPlace",
                  [](const ScopedTempDir& d) {
                      WriteFile(d / "b.grb.bz2", Bz2Compress("B"));
                      fs::create_symlink("b.grb", d / "l.grb");
                      return std::pair{Sources({d / "b.grb.bz2"}), d / "l.grb"};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An expanded copy that would replace a source, or the copy of another
// source, is refused before any file is touched: the message names the
// compressed source and the file its copy would replace.
struct CopyClashCase {
    const char* name;
    // Builds the sources in `dir`; returns them with the two named files.
    std::function<std::tuple<CStringArray, std::string, std::string>(const ScopedTempDir&)> make;
};

void PrintTo(const CopyClashCase& c, std::ostream* out) {
    *out << c.name;
}

class CopyOverAFileOfTheRun : public testing::TestWithParam<CopyClashCase> {};

TEST_P(CopyOverAFileOfTheRun, IsRefusedBeforeTouchingAnyFile) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    auto [sources, copied, replaced] = GetParam().make(dir);
    const std::string out = dir / "out.grb";
    WriteFile(out, "an earlier result");
    const FolderSnapshot before = TakeSnapshot(dir.path());

    EXPECT_THROW(CombineShown(sources, out.c_str()), CUserException);

    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"The plain copy of " + copied +
                                                         " would replace " + replaced + "."});
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, CopyOverAFileOfTheRun,
    testing::Values(
        // As "all GRIB files" picks them in a folder where a run left a copy.
        CopyClashCase{"ExpansionBeforeTheSourceItReplaces",
                      [](const ScopedTempDir& d) {
                          WriteFile(d / "run.grb.bz2", Bz2Compress(GribText("new")));
                          WriteFile(d / "run.grb", GribText("the user's own"));
                          return std::tuple{Sources({d / "run.grb.bz2", d / "run.grb"}),
                                            d / "run.grb.bz2", d / "run.grb"};
                      }},
        CopyClashCase{"ExpansionAfterTheSourceItReplaces",
                      [](const ScopedTempDir& d) {
                          WriteFile(d / "run.grb.bz2", Bz2Compress(GribText("new")));
                          WriteFile(d / "run.grb", GribText("the user's own"));
                          return std::tuple{Sources({d / "run.grb", d / "run.grb.bz2"}),
                                            d / "run.grb.bz2", d / "run.grb"};
                      }},
        CopyClashCase{"ExpansionOverACompressedSource",
                      [](const ScopedTempDir& d) {
                          WriteFile(d / "x.grb.bz2", Bz2Compress(GribText("X")));
                          WriteFile(d / "x.grb.bz2.gz", GzipCompress(Bz2Compress(GribText("Y"))));
                          return std::tuple{Sources({d / "x.grb.bz2.gz", d / "x.grb.bz2"}),
                                            d / "x.grb.bz2.gz", d / "x.grb.bz2"};
                      }},
        CopyClashCase{"TwoSourcesExpandingToOneCopy",
                      [](const ScopedTempDir& d) {
                          WriteFile(d / "a.grb.bz2", Bz2Compress(GribText("A")));
                          WriteFile(d / "a.grb.gz", GzipCompress(GribText("B")));
                          return std::tuple{Sources({d / "a.grb.bz2", d / "a.grb.gz"}),
                                            d / "a.grb.gz", d / "a.grb"};
                      }},
        CopyClashCase{"TwoSourcesExpandingToOneCopyThroughALinkedFolder",
                      [](const ScopedTempDir& d) {
                          fs::create_directory(d.path() / "data");
                          fs::create_directory_symlink(d.path() / "data", d.path() / "link");
                          WriteFile(d / "data/a.grb.xz", XzCompress(GribText("A")));
                          WriteFile(d / "data/a.grb.zst", ZstdCompress(GribText("B")));
                          return std::tuple{Sources({d / "data/a.grb.xz", d / "link/a.grb.zst"}),
                                            d / "link/a.grb.zst", d / "data/a.grb"};
                      }},
        CopyClashCase{"ExpansionOverTheTargetOfALinkedSource",
                      [](const ScopedTempDir& d) {
                          WriteFile(d / "run.grb.bz2", Bz2Compress(GribText("new")));
                          WriteFile(d / "run.grb", GribText("the user's own"));
                          fs::create_symlink("run.grb", d / "mine.grb");
                          return std::tuple{Sources({d / "mine.grb", d / "run.grb.bz2"}),
                                            d / "run.grb.bz2", d / "mine.grb"};
                      }},
        CopyClashCase{"ExpansionOverAHardLinkedSource",
                      [](const ScopedTempDir& d) {
                          fs::create_directory(d.path() / "sub");
                          WriteFile(d / "sub/run.grb.bz2", Bz2Compress(GribText("new")));
                          WriteFile(d / "mine.grb", GribText("the user's own"));
                          fs::create_hard_link(d / "mine.grb", d / "sub/run.grb");
                          return std::tuple{Sources({d / "mine.grb", d / "sub/run.grb.bz2"}),
                                            d / "sub/run.grb.bz2", d / "mine.grb"};
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// The same source twice expands to the same copy twice, which replaces
// nothing but itself; and copies in different folders never meet.
TEST_F(CombineRun, CopiesThatReplaceNothingOfTheRunAreMade) {
    fs::create_directory(dir.path() / "other");
    const std::string twice = Compressed("a.grb.bz2", GribMessage(9000, 1));
    WriteFile(dir / "other/a.grb.gz", GzipCompress(GribMessage(8000, 2)));
    const std::string out = dir / "out.grb";

    CombineShown(Sources({twice, dir / "other/a.grb.gz", twice}), out.c_str());

    EXPECT_TRUE(recorder.boxes().empty()) << testing::PrintToString(recorder.texts());
    EXPECT_EQ(ReadFile(dir / "a.grb"), GribMessage(9000, 1));
    EXPECT_EQ(ReadFile(dir / "other/a.grb"), GribMessage(8000, 2));
    EXPECT_EQ(ReadFile(out), GribMessage(9000, 1) + GribMessage(8000, 2) + GribMessage(9000, 1));
}

// A folder bind-mounted elsewhere is the same folder: a destination in the
// mount is the expanded copy's own path. Mounting needs a mount namespace of
// the test's own, made in a child process so that nothing outlives it.
TEST_F(CombineRun, ExpandedCopyReachedThroughABindMountIsRecognised) {
    fs::create_directory(dir.path() / "real");
    fs::create_directory(dir.path() / "bound");
    const std::string packed = dir / "real/out.grb.bz2";
    WriteFile(packed, Bz2Compress(GribText("B")));
    const std::string real = dir / "real", bound = dir / "bound", out = dir / "bound/out.grb";

    constexpr int kCannotMount = 77;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(real.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(kCannotMount);
        try {
            CombineShown(Sources({packed}), out.c_str());
        } catch (const CUserException&) {
            _exit(0); // refused
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount)
        GTEST_SKIP() << "this test may not make a mount namespace and bind-mount a folder";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run was not refused";
    EXPECT_FALSE(fs::exists(dir / "real/out.grb"));
}

TEST_F(CombineRun, RefusesToDeleteAnythingButAFileOrLink) {
    const std::string pipe = dir / "pipe.grb", folder = dir / "folder.grb";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    const std::string src = Plain("a.grb", GribText("G"));

    EXPECT_THROW(CombineShown(Sources({src}), pipe.c_str()), CUserException);
    EXPECT_THROW(CombineShown(Sources({src}), folder.c_str()), CUserException);

    EXPECT_EQ(recorder.texts(),
              (std::vector<std::string>{"Could not replace output GRIB file " + pipe + ".",
                                        "Could not replace output GRIB file " + folder + "."}));
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_directory(folder));
}

// A destination that is a link is written as `cat > link` writes: the file
// at the end of the links is replaced, in its own folder, and every link
// stays. A link whose target does not exist yet makes the target.
TEST_F(CombineRun, ReplacesTheTargetOfALinkAtTheDestinationAndKeepsTheLink) {
    fs::create_directories(dir.path() / "results/deep");
    const std::string target = Plain("results/deep/run.grb", "an earlier result");
    const std::string out = dir / "out.grb", hop = dir / "results/hop.grb";
    fs::create_symlink("deep/run.grb", hop); // relative to the link's own folder
    fs::create_symlink("results/hop.grb", out);
    const std::string src = Plain("a.grb", GribText("G"));

    CombineShown(Sources({src}), out.c_str());

    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(fs::read_symlink(out), "results/hop.grb");
    EXPECT_EQ(fs::read_symlink(hop), "deep/run.grb");
    EXPECT_EQ(ReadFile(target), GribText("G"));
    EXPECT_EQ(TakeSnapshot(dir.path() / "results/deep").size(), 1u) << "a file left behind";

    const std::string dangling = dir / "dangling.grb";
    fs::create_symlink("results/new.grb", dangling);
    CombineShown(Sources({src}), dangling.c_str());
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(ReadFile(dir / "results/new.grb"), GribText("G"));
}

// A link to anything but a regular file is refused like what it points to.
TEST_F(CombineRun, RefusesALinkToAFolderOrADevice) {
    const std::string src = Plain("a.grb", GribText("G"));
    fs::create_directory(dir.path() / "folder");
    const std::string toFolder = dir / "folder.grb", toDevice = dir / "device.grb";
    fs::create_symlink(dir / "folder", toFolder);
    fs::create_symlink("/dev/null", toDevice);
    const FolderSnapshot before = TakeSnapshot(dir.path());

    EXPECT_THROW(CombineShown(Sources({src}), toFolder.c_str()), CUserException);
    EXPECT_THROW(CombineShown(Sources({src}), toDevice.c_str()), CUserException);

    EXPECT_EQ(recorder.texts(),
              (std::vector<std::string>{"Could not replace output GRIB file " + toFolder + ".",
                                        "Could not replace output GRIB file " + toDevice + "."}));
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

// A file error ends the run; the old destination stays byte for byte, and
// where there was none there is none.
TEST_F(CombineRun, FileErrorEndsTheRunAndKeepsTheOldDestination) {
    const std::string out = dir / "out.grb";
    const CStringArray sources =
        Sources({Plain("a.grb", GribText("A")), Plain("b.grb", GribText("B")),
                 Plain("c.grb", GribText("C"))});
    for (const bool earlier : {true, false}) {
        fs::remove(out);
        if (earlier)
            WriteFile(out, "an earlier result");
        const FolderSnapshot before = TakeSnapshot(dir.path());
        {
            FaultInjector faults;
            faults.FailNth(SysCall::read, 1, EIO); // the first read of b.grb
            EXPECT_THROW(CombineShown(sources, out.c_str()), CFileException);
        }
        EXPECT_EQ(TakeSnapshot(dir.path()), before) << "earlier result: " << earlier;
    }
}

// The result is on the disk before it takes the old destination's place: a
// write-back error (the flush fails) is a write error, reported as a file
// error naming the destination, and the old destination stays.
TEST_F(CombineRun, TheResultIsFlushedBeforeItReplacesTheOldDestination) {
    const std::string out = Plain("out.grb", "an earlier result");
    const CStringArray sources = Sources({Plain("a.grb", GribText("A"))});
    {
        FaultInjector faults;
        CombineShown(sources, out.c_str());
        int flushed = -1, replaced = -1;
        for (int i = 0; i < static_cast<int>(faults.calls().size()); ++i) {
            const CallRecord& call = faults.calls()[i];
            if (call.call == SysCall::fdatasync && flushed < 0)
                flushed = i;
            if (call.call == SysCall::rename)
                replaced = i;
        }
        ASSERT_GE(flushed, 0) << "the result was never flushed";
        EXPECT_LT(flushed, replaced);
    }
    EXPECT_EQ(ReadFile(out), GribText("A"));

    WriteFile(out, "an earlier result");
    const FolderSnapshot before = TakeSnapshot(dir.path());
    for (const int error : {EIO, ENOSPC}) {
        FaultInjector faults;
        faults.FailNth(SysCall::fdatasync, 0, error);
        try {
            CombineShown(sources, out.c_str());
            ADD_FAILURE() << "the run succeeded";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_lOsError, error);
            EXPECT_EQ(e.m_strFileName.str(), out);
        }
    }
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

// Only a regular file, reached directly or through links, is read as a
// source. Anything else is reported like a file that cannot be opened, at
// once (a pipe never waits for a writer, a device is never copied), and the
// run goes on with the next source.
struct OddSourceCase {
    const char* name;
    // Makes the odd thing at `path`.
    std::function<void(const std::string& path)> make;
};

void PrintTo(const OddSourceCase& c, std::ostream* out) {
    *out << c.name;
}

class SourceThatIsNoRegularFile : public testing::TestWithParam<OddSourceCase> {};

TEST_P(SourceThatIsNoRegularFile, IsReportedAndTheRunGoesOn) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    const std::string plain = dir / "odd.grb", packed = dir / "odd2.grb.bz2";
    GetParam().make(plain);
    GetParam().make(packed);
    WriteFile(dir / "a.grb", GribText("A"));
    WriteFile(dir / "c.grb.bz2", Bz2Compress(GribText("C")));
    const std::string out = dir / "out.grb";

    CombineShown(Sources({plain, dir / "a.grb", packed, dir / "c.grb.bz2"}), out.c_str());

    EXPECT_EQ(recorder.texts(),
              (std::vector<std::string>{"Cound not open input GRIB file " + plain + ".",
                                        "Could not expand compressed GRIB file " + packed + "."}));
    EXPECT_EQ(ReadFile(out), GribText("A") + GribText("C"));
    EXPECT_FALSE(fs::exists(dir / "odd2.grb")) << "nothing was expanded from it";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SourceThatIsNoRegularFile,
    testing::Values(
        OddSourceCase{"Folder", [](const std::string& path) { fs::create_directory(path); }},
        OddSourceCase{"NamedPipeWithoutWriter",
                      [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        OddSourceCase{"LinkToADevice",
                      [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
        OddSourceCase{"LinkToAFolder",
                      [](const std::string& path) {
                          fs::create_directory(path + ".folder");
                          fs::create_directory_symlink(path + ".folder", path);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CombineRun, LinkToARegularFileIsReadAsThatFile) {
    const std::string out = dir / "out.grb";
    fs::create_symlink(Plain("real.grb", GribText("R")), dir / "link.grb");
    CombineShown(Sources({dir / "link.grb"}), out.c_str());
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_EQ(ReadFile(out), GribText("R"));
}

// A destination that another program holds open (with the lock every file
// of this program takes) is in use: deleting it would leave that program
// writing a file nobody can see. The run stops before touching anything.
TEST_F(CombineRun, DestinationHeldElsewhereIsNotReplaced) {
    const std::string out = Plain("out.grb", "in use");
    const CStringArray sources =
        Sources({Plain("a.grb", GribText("A")), Compressed("b.grb.bz2", GribText("B"))});
    CFile holder;
    ASSERT_TRUE(holder.Open(out.c_str(), CFile::modeWrite));
    const FolderSnapshot before = TakeSnapshot(dir.path());

    EXPECT_THROW(CombineShown(sources, out.c_str()), CUserException);

    EXPECT_EQ(recorder.texts(),
              std::vector<std::string>{"Could not replace output GRIB file " + out + "."});
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

// An observer that does something at the start of one step of the run, and
// may then stop the run.
class StepAction : public MessageBoxObserver {
public:
    StepAction(std::size_t index, std::function<void()> action, bool stop)
        : m_index(index), m_action(std::move(action)), m_stop(stop) {}
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t index, const CString&, Step) override {
        if (index == m_index && m_action) {
            std::exchange(m_action, nullptr)();
            m_stopping = m_stop;
        }
    }
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return m_stopping; }

private:
    std::size_t m_index;
    std::function<void()> m_action;
    bool m_stop;
    bool m_stopping = false;
};

// The destination belongs to its run until the run ends: another run on it,
// started meanwhile, is refused and touches nothing, and the first run's
// result is whole.
TEST_F(CombineRun, ASecondRunOnTheDestinationOfARunningOneIsRefused) {
    const std::string out = dir / "out.grb";
    const std::string a = GribMessage(40000, 1), b = GribMessage(9000, 2);
    const CStringArray sources = Sources({Plain("a.grb", a), Compressed("b.grb.bz2", b)});
    const CStringArray others = Sources({Plain("q.grb", GribText("Q"))});
    for (const bool earlier : {false, true}) {
        fs::remove(out);
        if (earlier)
            WriteFile(out, "an earlier result");
        MessageRecorder messages;
        bool refused = false;
        StepAction secondRun(
            1,
            [&] {
                try {
                    CombineShown(others, out.c_str());
                } catch (const CUserException&) {
                    refused = true;
                }
            },
            false);

        Combine(sources, out.c_str(), &secondRun);

        EXPECT_TRUE(refused) << "earlier result: " << earlier;
        EXPECT_EQ(messages.texts(),
                  std::vector<std::string>{"Could not replace output GRIB file " + out + "."});
        EXPECT_EQ(ReadFile(out), a + b);
    }
}

// A stopped run removes the destination it made, but never a file that
// another program put at that path since.
TEST_F(CombineRun, AStoppedRunLeavesAFilePutAtItsDestinationByAnother) {
    const std::string out = dir / "out.grb";
    const std::string theirs = Plain("theirs.tmp", "another program's result");
    StepAction replaceAndStop(
        1, [&] { fs::rename(theirs, out); }, true);

    EXPECT_THROW(Combine(Sources({Plain("a.grb", GribText("A")), Plain("b.grb", GribText("B"))}),
                         out.c_str(), &replaceAndStop),
                 CRunStopped);

    EXPECT_EQ(ReadFile(out), "another program's result");
}

// A stopped run leaves the old destination byte for byte, and where there
// was none there is none.
TEST_F(CombineRun, AStoppedRunKeepsTheOldDestination) {
    const std::string out = dir / "out.grb";
    const CStringArray sources =
        Sources({Plain("a.grb", GribText("A")), Compressed("b.grb.bz2", GribText("B"))});
    for (const bool earlier : {true, false}) {
        fs::remove(out);
        fs::remove(dir / "b.grb");
        if (earlier)
            WriteFile(out, "an earlier result");
        const FolderSnapshot before = TakeSnapshot(dir.path());
        StepAction stop(
            1, [] {}, true);
        EXPECT_THROW(Combine(sources, out.c_str(), &stop), CRunStopped);
        EXPECT_EQ(TakeSnapshot(dir.path()), before) << "earlier result: " << earlier;
    }
}

// While the run works, the old destination stays as it was and the new
// result has no name anywhere; the result takes its place, whole, at the end.
TEST_F(CombineRun, TheOldDestinationStaysUntilTheRunHasSucceeded) {
    const std::string out = Plain("out.grb", "an earlier result");
    const std::string a = GribMessage(40000, 1), b = GribMessage(9000, 2);
    const CStringArray sources = Sources({Plain("a.grb", a), Compressed("b.grb.bz2", b)});
    FolderSnapshot during;
    StepAction look(
        1, [&] { during = TakeSnapshot(dir.path()); }, false);

    Combine(sources, out.c_str(), &look);

    FolderSnapshot expected = TakeSnapshot(dir.path());
    expected.erase("b.grb"); // not made yet when the run was looked at
    expected["out.grb"] = "file an earlier result";
    EXPECT_EQ(during, expected);
    EXPECT_EQ(ReadFile(out), a + b);
}

// Where there was no destination, the run holds an empty file at the path
// while it works. A file another program puts there meanwhile is not
// replaced: the run ends with "Could not replace output GRIB file".
TEST_F(CombineRun, AFilePutAtTheDestinationDuringTheRunIsNotReplaced) {
    const std::string out = dir / "out.grb";
    const std::string theirs = Plain("theirs.tmp", "another program's result");
    bool heldEmpty = false;
    StepAction replace(
        1,
        [&] {
            heldEmpty = fs::exists(out) && fs::file_size(out) == 0;
            fs::rename(theirs, out);
        },
        false);

    EXPECT_THROW(Combine(Sources({Plain("a.grb", GribText("A")), Plain("b.grb", GribText("B"))}),
                         out.c_str(), &replace),
                 CUserException);

    EXPECT_TRUE(heldEmpty);
    EXPECT_EQ(recorder.texts(),
              std::vector<std::string>{"Could not replace output GRIB file " + out + "."});
    EXPECT_EQ(ReadFile(out), "another program's result");
    EXPECT_EQ(TakeSnapshot(dir.path()).size(), 3u) << "a file left behind";
}

// A destination path that cannot name a file at all has nothing to replace:
// each GRIB source says the destination cannot be opened, and compressed
// sources are still expanded.
struct NamelessCase {
    const char* name;
    std::function<std::string(const ScopedTempDir&)> make;
};

void PrintTo(const NamelessCase& c, std::ostream* out) {
    *out << c.name;
}

class DestinationThatNamesNothing : public testing::TestWithParam<NamelessCase> {};

TEST_P(DestinationThatNamesNothing, EachGribSourceCannotOpenIt) {
    ScopedTempDir dir;
    MessageRecorder recorder;
    WriteFile(dir / "a.grb", GribText("A"));
    WriteFile(dir / "b.grb.bz2", Bz2Compress(GribText("B")));
    const std::string out = GetParam().make(dir);

    CombineShown(Sources({dir / "a.grb", dir / "b.grb.bz2"}), out.c_str());

    const std::string message = "Could not open output GRIB file " + out + ".";
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{message, message}));
    EXPECT_EQ(ReadFile(dir / "b.grb"), GribText("B"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DestinationThatNamesNothing,
                         testing::Values(NamelessCase{"NameTooLong",
                                                      [](const ScopedTempDir& d) {
                                                          return d /
                                                                 (std::string(300, 'n') + ".grb");
                                                      }},
                                         NamelessCase{"TooManyLevelsOfLinks",
                                                      [](const ScopedTempDir& d) {
                                                          fs::create_directory_symlink(d / "loop",
                                                                                       d / "loop");
                                                          return d / "loop/out.grb";
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
