// SPDX-License-Identifier: MIT
// The file layer under failing and interrupted system calls: callers see the
// whole count or an exception, never a silent short transfer.
#include "platform/core/cfile.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_files.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Read size for the read tests. The 100000-byte content splits into three full reads of 32768
// bytes (98304 in all) and a last read of 100000 - 98304 = 1696 bytes.
constexpr unsigned kChunk = 32768;
// The content is longer than three chunks, so every transfer spans several reads or one large
// write, and a lost or repeated span shows up as a mismatch.
const std::string kContent = PatternBytes(100000, 7);

// One fault to arm: the call it hits, the index of the first such call, the failure, and how many
// times it repeats. The cases pass -1 for failures their names say hit every later call.
struct Rule {
    SysCall call;
    int first;
    Failure failure;
    int times;
};

// A named set of rules that are armed together for one run of a parameterized test.
struct RetryCase {
    const char* name;
    std::vector<Rule> rules;
};

// Lets gtest print only the case name in failure output, instead of the raw bytes of the struct.
void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.name;
}

// Arms the rules in list order on one injector.
void Install(FaultInjector& faults, const std::vector<Rule>& rules) {
    for (const auto& rule : rules)
        faults.Inject(rule.call, rule.first, rule.failure, rule.times);
}

// An interruption is a failure a caller must absorb: every case that injects it still expects the
// full data or a successful open.
const Failure kEintr = Failure::Error(EINTR);

class ReadRetries : public testing::TestWithParam<RetryCase> {};

// Reads until Read returns 0 and records each count. The expected counts 32768, 32768, 32768, 1696
// mean that interrupted or short reads are retried inside Read until the chunk is full, so only
// the final read falls short.
TEST_P(ReadRetries, DeliverFullChunksUntilTheEnd) {
    ScopedTempDir dir;
    const std::string path = dir / "in.grb";
    WriteFile(path, kContent);
    CFile in;
    ASSERT_TRUE(in.Open(path.c_str(), CFile::modeRead));

    FaultInjector faults;
    Install(faults, GetParam().rules);
    std::string got;
    std::vector<unsigned> counts;
    char chunk[kChunk];
    // A count of 0 ends the loop, so Read may return 0 only at end of file, never after an
    // interruption.
    for (unsigned n = in.Read(chunk, kChunk); n > 0; n = in.Read(chunk, kChunk)) {
        counts.push_back(n);
        got.append(chunk, n);
    }
    in.Close();

    // Without this check, a case whose rule never fired would pass without testing anything.
    EXPECT_GT(faults.Injected(), 0);
    EXPECT_EQ(got, kContent);
    // A short last chunk of 100000 - 3 * 32768 = 1696 bytes is the only partial count allowed.
    EXPECT_EQ(counts, (std::vector<unsigned>{kChunk, kChunk, kChunk, 100000 - 3 * kChunk}));
}

// Each test is named after its case's name field. EveryReadInterruptedOnce arms the first, third
// and fifth read calls, one interruption each.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRetries,
    testing::Values(RetryCase{"InterruptedFirstRead", {{SysCall::read, 0, kEintr, 1}}},
                    RetryCase{"EveryReadInterruptedOnce",
                              {{SysCall::read, 0, kEintr, 1},
                               {SysCall::read, 2, kEintr, 1},
                               {SysCall::read, 4, kEintr, 1}}},
                    RetryCase{"EveryReadShort", {{SysCall::read, 0, Failure::Short(), -1}}},
                    RetryCase{
                        "InterruptedThenShort",
                        {{SysCall::read, 0, kEintr, 1}, {SysCall::read, 1, Failure::Short(), -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

class WriteRetries : public testing::TestWithParam<RetryCase> {};

// Writes the whole content plus a 4-byte tail, then compares the file byte for byte. A short write
// that lost bytes would fail, and so would an interrupted write that stored a span twice.
TEST_P(WriteRetries, StoreEveryByte) {
    ScopedTempDir dir;
    const std::string path = dir / "out.grb";
    CFile out;
    ASSERT_TRUE(out.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    {
        // The injector ends with this scope, after Close, so the check below reads the file with
        // the injector gone.
        FaultInjector faults;
        Install(faults, GetParam().rules);
        out.Write(kContent.data(), static_cast<unsigned>(kContent.size()));
        out.Write("tail", 4);
        // Close stays inside the scope so that the InterruptedClose case reaches it.
        out.Close();
        EXPECT_GT(faults.Injected(), 0);
    }
    EXPECT_EQ(ReadFile(path), kContent + "tail");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRetries,
    testing::Values(RetryCase{"InterruptedFirstWrite", {{SysCall::write, 0, kEintr, 1}}},
                    RetryCase{"EveryWriteShort", {{SysCall::write, 0, Failure::Short(), -1}}},
                    RetryCase{
                        "ShortThenInterrupted",
                        {{SysCall::write, 0, Failure::Short(), 1}, {SysCall::write, 1, kEintr, 1}}},
                    RetryCase{"InterruptedClose", {{SysCall::close, 0, kEintr, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A first write that stores only part is retried. Only the following write, which stores nothing,
// is reported as a full disk, and the report names the file.
TEST(CFileFaults, AShortWriteIsRetriedBeforeANoProgressWriteCountsAsFullDisk) {
    ScopedTempDir dir;
    const std::string path = dir / "out.grb";
    CFile out;
    ASSERT_TRUE(out.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    FaultInjector faults;
    // With no count, each rule is expected to hit a single call, going by the write count checked
    // below.
    faults.Inject(SysCall::write, 0, Failure::Short());
    faults.Inject(SysCall::write, 1, Failure::NoProgress());
    try {
        out.Write(kContent.data(), static_cast<unsigned>(kContent.size()));
        FAIL() << "no exception raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_EQ(e.GetErrorMessage().str(), "Disk full while accessing " + path + ".");
    }
    // Exactly two write calls: the short one, then the retry that made no progress. No third
    // attempt follows the no-progress write.
    EXPECT_EQ(faults.Count(SysCall::write), 2) << "the short write was not retried";
    out.Close();
    // The file is expected to hold the first 50000 bytes, half the content, which is what the
    // short write stored before the disk counted as full.
    EXPECT_EQ(ReadFile(path), kContent.substr(0, kContent.size() / 2));
}

// One failing call, its errno, the cause it must map to, and whether the report carries the path.
struct ErrorCase {
    const char* name;
    SysCall call;
    int errorNumber;
    CFileException::Cause cause;
    bool named; // the report names the file
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class FailingOperations : public testing::TestWithParam<ErrorCase> {};

// Opens an existing file read-write without truncating and fails the first call of the chosen
// kind. It expects the exception to carry the cause and errno, the descriptor to be released, and
// the content to stay unchanged.
TEST_P(FailingOperations, RaiseTheCauseAndReleaseTheDescriptor) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    const std::string path = dir / "file.grb";
    WriteFile(path, kContent);
    // The count is taken before the open, so the comparison after the scope shows whether the
    // failed operation left a descriptor behind.
    const int descriptors = OpenDescriptorCount();
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(),
                              CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
        FaultInjector faults;
        faults.FailNth(c.call, 0, c.errorNumber);
        char buffer[16];
        try {
            // The default branch serves the close rows, so a failing Close must raise too.
            switch (c.call) {
            case SysCall::lseek:
                file.SeekToEnd();
                break;
            case SysCall::read:
                file.Read(buffer, sizeof buffer);
                break;
            case SysCall::write:
                file.Write("x", 1);
                break;
            default:
                file.Close();
                break;
            }
            FAIL() << "no exception raised";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, c.cause);
            EXPECT_EQ(e.m_lOsError, c.errorNumber);
            // Only the write rows expect the path in the exception. Seek, read and close failures
            // leave the name empty.
            EXPECT_EQ(e.m_strFileName.str(), c.named ? path : "");
        }
        EXPECT_EQ(faults.Injected(), 1);
    }
    // Compared after the file object is gone, so this also covers its destructor after a failure.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadFile(path), kContent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingOperations,
    testing::Values(
        ErrorCase{"SeekIoError", SysCall::lseek, EIO, CFileException::hardIO, false},
        ErrorCase{"SeekOverflow", SysCall::lseek, EOVERFLOW, CFileException::genericException,
                  false},
        ErrorCase{"ReadIoError", SysCall::read, EIO, CFileException::hardIO, false},
        ErrorCase{"ReadLocked", SysCall::read, EWOULDBLOCK, CFileException::sharingViolation,
                  false},
        ErrorCase{"WriteDiskFull", SysCall::write, ENOSPC, CFileException::diskFull, true},
        ErrorCase{"WriteQuota", SysCall::write, EDQUOT, CFileException::diskFull, true},
        ErrorCase{"WriteDenied", SysCall::write, EACCES, CFileException::accessDenied, true},
        ErrorCase{"CloseIoError", SysCall::close, EIO, CFileException::hardIO, false}),
    [](const auto& info) { return std::string(info.param.name); });

// cause is compared only when opens is false; opening rows leave it default.
struct OpenCase {
    const char* name;
    std::vector<Rule> rules;
    unsigned flags;
    bool opens;
    CFileException::Cause cause; // when it does not
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenUnderFaults : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenUnderFaults, OpensOrRefusesWithoutLeavingADescriptorOrTouchingTheFile) {
    const auto& c = GetParam();
    ScopedTempDir dir;
    const std::string path = dir / "file.grb";
    WriteFile(path, kContent);
    const int descriptors = OpenDescriptorCount();
    CFileException why;
    bool opened;
    {
        FaultInjector faults;
        Install(faults, c.rules);
        CFile file;
        opened = file.Open(path.c_str(), c.flags, &why);
        // A rule that never fires would make the case pass vacuously, for example a flock rule
        // under flags that take no lock.
        EXPECT_GT(faults.Injected(), 0);
    }
    EXPECT_EQ(opened, c.opens);
    if (!c.opens) {
        EXPECT_EQ(why.m_cause, c.cause);
        EXPECT_EQ(why.m_strFileName.str(), path);
        // A refused truncating open must fail before the file is cut. The fstat row checks this
        // when the file cannot be examined first.
        EXPECT_EQ(ReadFile(path), kContent) << "a refused open changed the file";
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// These flags keep the existing bytes. The truncate rows use kTruncateFlags instead, which is
// where the fstat and ftruncate faults are armed.
constexpr unsigned kAppendFlags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite;
constexpr unsigned kTruncateFlags = CFile::modeCreate | CFile::modeWrite;

// InterruptedLock fails the first two flock calls and still expects the open to succeed, so the
// lock is retried more than once. The refusal rows check that the errno maps to the cause: ENOENT
// to fileNotFound, EWOULDBLOCK to sharingViolation, EIO to hardIO and EACCES to accessDenied.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenUnderFaults,
    testing::Values(
        OpenCase{"InterruptedOpen", {{SysCall::open, 0, kEintr, 1}}, kAppendFlags, true, {}},
        OpenCase{"InterruptedLock", {{SysCall::flock, 0, kEintr, 2}}, kAppendFlags, true, {}},
        OpenCase{
            "InterruptedTruncate", {{SysCall::ftruncate, 0, kEintr, 1}}, kTruncateFlags, true, {}},
        OpenCase{"Missing",
                 {{SysCall::open, 0, Failure::Error(ENOENT), 1}},
                 CFile::modeRead,
                 false,
                 CFileException::fileNotFound},
        OpenCase{"HeldElsewhere",
                 {{SysCall::flock, 0, Failure::Error(EWOULDBLOCK), 1}},
                 kAppendFlags,
                 false,
                 CFileException::sharingViolation},
        OpenCase{"CannotExamineBeforeTruncating",
                 {{SysCall::fstat, 0, Failure::Error(EIO), 1}},
                 kTruncateFlags,
                 false,
                 CFileException::hardIO},
        OpenCase{"CannotTruncate",
                 {{SysCall::ftruncate, 0, Failure::Error(EACCES), 1}},
                 kTruncateFlags,
                 false,
                 CFileException::accessDenied}),
    [](const auto& info) { return std::string(info.param.name); });

// With getcwd failing, FullPathName still collapses "sub/.." by text. It cannot prefix a folder,
// though, so "sub/../x.grb" comes back as the relative "x.grb".
TEST(CFileFaults, ARelativePathStaysRelativeWhenTheCurrentFolderIsUnknown) {
    FaultInjector faults;
    faults.FailNth(SysCall::getcwd, 0, ENOENT);
    EXPECT_EQ(FullPathName("sub/../x.grb").str(), "x.grb");
    EXPECT_EQ(faults.Injected(), 1);
}

} // namespace
