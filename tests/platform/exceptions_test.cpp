// SPDX-License-Identifier: MIT
#include "platform/core/exception_report.h"
#include "platform/core/exceptions.h"
#include "platform/core/message_box.h"
#include "tests/support/message_recorder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>

namespace {

// One errno, the cause it must map to, and the exact report text for the path "/tmp/x.grb".
struct ErrnoCase {
    const char* name;
    int osError;
    CFileException::Cause cause;
    const char* report; // for the file "/tmp/x.grb"
};

void PrintTo(const ErrnoCase& c, std::ostream* out) {
    *out << c.name;
}

class FileExceptionFromErrno : public testing::TestWithParam<ErrnoCase> {};

// ThrowOsError raises a CFileException carrying the mapped cause, the errno unchanged, and a
// report naming the path.
TEST_P(FileExceptionFromErrno, MapsCauseAndReportText) {
    const auto& c = GetParam();
    try {
        CFileException::ThrowOsError(c.osError, "/tmp/x.grb");
        FAIL() << "no exception raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, c.cause);
        EXPECT_EQ(e.m_lOsError, c.osError);
        EXPECT_EQ(e.GetErrorMessage().str(), c.report);
    }
}

// ENOSPC and EDQUOT both mean a full disk. EACCES, EPERM and EROFS mean access denied. EMFILE and
// ENFILE mean too many open files. EWOULDBLOCK means a sharing violation. An errno outside this
// table, here EISDIR, falls to genericException.
INSTANTIATE_TEST_SUITE_P(
    Causes, FileExceptionFromErrno,
    testing::Values(
        ErrnoCase{"DiskFull", ENOSPC, CFileException::diskFull,
                  "Disk full while accessing /tmp/x.grb."},
        ErrnoCase{"QuotaExceeded", EDQUOT, CFileException::diskFull,
                  "Disk full while accessing /tmp/x.grb."},
        ErrnoCase{"AccessDenied", EACCES, CFileException::accessDenied,
                  "Access to /tmp/x.grb was denied."},
        ErrnoCase{"NotPermitted", EPERM, CFileException::accessDenied,
                  "Access to /tmp/x.grb was denied."},
        ErrnoCase{"ReadOnlyFileSystem", EROFS, CFileException::accessDenied,
                  "Access to /tmp/x.grb was denied."},
        ErrnoCase{"NotFound", ENOENT, CFileException::fileNotFound, "/tmp/x.grb was not found."},
        ErrnoCase{"TooManyFiles", EMFILE, CFileException::tooManyOpenFiles,
                  "/tmp/x.grb could not be opened because there are too many open files."},
        ErrnoCase{"TooManyFilesInSystem", ENFILE, CFileException::tooManyOpenFiles,
                  "/tmp/x.grb could not be opened because there are too many open files."},
        ErrnoCase{"HardwareError", EIO, CFileException::hardIO,
                  "A hardware I/O error was reported while accessing /tmp/x.grb."},
        ErrnoCase{"HeldByALock", EWOULDBLOCK, CFileException::sharingViolation,
                  "A sharing violation occurred while accessing /tmp/x.grb."},
        ErrnoCase{"Unknown", EISDIR, CFileException::genericException,
                  "An unknown error occurred while accessing /tmp/x.grb."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileException, ErrnoZeroRaisesNothing) {
    // An errno of 0 means no failure, so nothing is raised. The path argument can be left out.
    EXPECT_NO_THROW(CFileException::ThrowOsError(0));
}

TEST(FileException, ReportWithoutANameSaysAnUnnamedFile) {
    // Without a file name, the report says "an unnamed file" where the path would go.
    const CFileException e(CFileException::badSeek, ESPIPE);
    EXPECT_EQ(e.GetErrorMessage().str(), "Seek failed on an unnamed file");
}

// An empty texts list means no box appears; type is compared only when a box does appear.
struct ReportCase {
    const char* name;
    std::exception_ptr failure;
    std::vector<std::string> texts;
    unsigned type;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class ExceptionReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ExceptionReport, ShowsTheRightBox) {
    const auto& c = GetParam();
    MessageRecorder recorder;
    // ReportException takes an exception_ptr and shows the box for that kind of failure.
    ReportException(c.failure);
    EXPECT_EQ(recorder.texts(), c.texts);
    if (!recorder.boxes().empty()) {
        EXPECT_EQ(recorder.boxes()[0].type, c.type);
    }
}

// std::bad_alloc gives the same text and type as CMemoryException. CUserException shows nothing,
// so its type 0 is never compared. Any other thrown value, here the int 42, gets the internal
// error text with a stop icon.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExceptionReport,
    testing::Values(
        ReportCase{
            "FileErrorWithStopIcon",
            std::make_exception_ptr(CFileException(CFileException::diskFull, ENOSPC, "/dev/full")),
            {"Disk full while accessing /dev/full."},
            MB_ICONSTOP},
        ReportCase{"MemoryWithExclamationSystemModal",
                   std::make_exception_ptr(CMemoryException()),
                   {"Out of memory."},
                   MB_ICONEXCLAMATION | MB_SYSTEMMODAL},
        ReportCase{"BadAllocCountsAsMemory",
                   std::make_exception_ptr(std::bad_alloc()),
                   {"Out of memory."},
                   MB_ICONEXCLAMATION | MB_SYSTEMMODAL},
        ReportCase{"UserExceptionShowsNothing", std::make_exception_ptr(CUserException()), {}, 0},
        ReportCase{"UnknownWithoutText",
                   std::make_exception_ptr(42),
                   {"Internal application error."},
                   MB_ICONSTOP}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBox, NamesTheExclamationIconWhenTheCallerNamesNone) {
    MessageRecorder recorder;
    // A type naming no icon is expected to be recorded as the exclamation icon alone, while a type
    // that names an icon is kept as given.
    AfxMessageBox("hello", MB_OK, 0);
    AfxMessageBox("stop", MB_ICONSTOP, 0);
    ASSERT_EQ(recorder.boxes().size(), 2u);
    EXPECT_EQ(recorder.boxes()[0].type, static_cast<unsigned>(MB_ICONEXCLAMATION));
    EXPECT_EQ(recorder.boxes()[1].type, static_cast<unsigned>(MB_ICONSTOP));
}

} // namespace
