// SPDX-License-Identifier: MIT
#include "platform/core/cfile.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write open holds the file, so a read open by a second object fails with sharingViolation. Once
// the first object is closed, the same second object opens the file, so Close gives up the hold.
TEST(CFile, ASecondOpenOfAHeldFileFailsAsASharingViolation) {
    ScopedTempDir dir;
    const std::string path = dir / "held.grb";
    WriteFile(path, "GRIB");

    CFile first;
    ASSERT_TRUE(
        first.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    CFile second;
    CFileException why;
    EXPECT_FALSE(second.Open(path.c_str(), CFile::modeRead, &why));
    EXPECT_EQ(why.m_cause, CFileException::sharingViolation);

    first.Close();
    EXPECT_TRUE(second.Open(path.c_str(), CFile::modeRead));
}

TEST(CFile, AFileLockedByAnotherProgramCannotBeOpened) {
    ScopedTempDir dir;
    const std::string path = dir / "locked.grb";
    WriteFile(path, "GRIB");
    // A plain descriptor holding a shared flock plays the other program. CFile's read open is
    // still refused, so its own lock request conflicts even with a shared lock.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_SH), 0);

    CFile file;
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead));
    close(other);
}

TEST(CFile, OpenRefusalRaisesNothingAndCreateKeepsContentWithNoTruncate) {
    ScopedTempDir dir;
    CFile missing;
    // Both refusals return false and throw nothing: one for a path through missing folders, one
    // for an empty path.
    EXPECT_FALSE(missing.Open((dir / "no/such/folder.grb").c_str(), CFile::modeRead));
    EXPECT_FALSE(missing.Open("", CFile::modeCreate | CFile::modeWrite));

    const std::string path = dir / "kept.grb";
    WriteFile(path, "old");
    CFile out;
    ASSERT_TRUE(
        out.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    // SeekToEnd returns 3, the length of "old", which shows that modeNoTruncate kept the content;
    // the write then lands after it.
    EXPECT_EQ(out.SeekToEnd(), 3u);
    out.Write("new", 3);
    out.Close();
    EXPECT_EQ(ReadFile(path), "oldnew");
}

TEST(CFile, WriteToAFullDeviceRaisesDiskFullNamingTheFile) {
    CFile out;
    ASSERT_TRUE(
        out.Open("/dev/full", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    try {
        out.Write("x", 1);
        FAIL() << "no exception raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_EQ(e.GetErrorMessage().str(), "Disk full while accessing /dev/full.");
    }
}

// Reading takes only a regular file; anything else is refused at once, with
// why, and a named pipe never makes the open wait for a writer.
TEST(CFile, OpeningForReadingRefusesWhatIsNoRegularFile) {
    ScopedTempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "device");
    WriteFile(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    const struct {
        const char* name;
        int error; // 0: opens
    } cases[] = {{"", EISDIR}, {"pipe", ENXIO}, {"device", ENXIO}, {"file", 0}, {"link", 0}};
    for (const auto& c : cases) {
        CFile in;
        CFileException why;
        EXPECT_EQ(in.Open((dir / c.name).c_str(), CFile::modeRead, &why), c.error == 0) << c.name;
        EXPECT_EQ(why.m_lOsError, c.error) << c.name;
    }
}

TEST(CFile, RecordsTheFullPathWithoutResolvingLinks) {
    // "." and "b/.." are removed by text alone, without looking at the disk. A relative name gets
    // the current folder in front.
    EXPECT_EQ(FullPathName("/a/./b/../c.grb").str(), "/a/c.grb");
    EXPECT_EQ(FullPathName("x.grb").str(), (std::filesystem::current_path() / "x.grb").string());
}

} // namespace
