// SPDX-License-Identifier: MIT
#include "platform/core/exceptions.h"

#include <cerrno>

const char* CException::what() const noexcept {
    // The text is kept in the mutable m_what so the pointer stays valid until the next call or
    // destruction. Building the text can throw, and what() is noexcept, so a failure returns a
    // fixed string instead.
    try {
        m_what = GetErrorMessage().str();
        return m_what.c_str();
    } catch (...) {
        return "CException";
    }
}

CFileException::Cause CFileException::OsErrorToException(int osError) {
    // Errors not listed fall to genericException. This includes EISDIR and ENXIO from
    // RegularFileOrError, which therefore get the unknown-error sentence.
    switch (osError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ESPIPE:
        return badSeek;
    case EIO:
        return hardIO;
    case EWOULDBLOCK:
        // A non-blocking flock on a file another holder has locked fails with EWOULDBLOCK. That is
        // how a file already held is reported as a sharing violation.
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    default:
        return genericException;
    }
}

void CFileException::ThrowOsError(int osError, const CString& fileName) {
    // Returning on 0 lets callers pass errno without checking it first.
    if (osError == 0)
        return;
    throw CFileException(OsErrorToException(osError), osError, fileName);
}

CString CFileException::GetErrorMessage() const {
    // This sentence stays for none, genericException and any value outside the enum.
    const char* sentence = "An unknown error occurred while accessing %1.";
    switch (m_cause) {
    case none:
    case genericException:
        break;
    case fileNotFound:
        sentence = "%1 was not found.";
        break;
    case badPath:
        sentence = "%1 contains an invalid path.";
        break;
    case tooManyOpenFiles:
        sentence = "%1 could not be opened because there are too many open files.";
        break;
    case accessDenied:
        sentence = "Access to %1 was denied.";
        break;
    case invalidFile:
        sentence = "An invalid file handle was associated with %1.";
        break;
    case removeCurrentDir:
        sentence = "%1 could not be removed because it is the current directory.";
        break;
    case directoryFull:
        sentence = "%1 could not be created because the directory is full.";
        break;
    case badSeek:
        sentence = "Seek failed on %1";
        break;
    case hardIO:
        sentence = "A hardware I/O error was reported while accessing %1.";
        break;
    case sharingViolation:
        sentence = "A sharing violation occurred while accessing %1.";
        break;
    case lockViolation:
        sentence = "A locking violation occurred while accessing %1.";
        break;
    case diskFull:
        sentence = "Disk full while accessing %1.";
        break;
    case endOfFile:
        sentence = "An attempt was made to access %1 past its end.";
        break;
    }
    CString text(sentence);
    // Replace rescans the sentence, not the inserted text, so a file name containing "%1" is never
    // expanded again.
    text.Replace("%1", m_strFileName.IsEmpty() ? "an unnamed file" : m_strFileName.str());
    return text;
}
