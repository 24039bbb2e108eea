// SPDX-License-Identifier: MIT
#include "platform/core/cfile.h"

#include "platform/core/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int AccessFlags(unsigned flags) {
    if (flags & CFile::modeReadWrite)
        return O_RDWR;
    if (flags & CFile::modeWrite)
        return O_WRONLY;
    return O_RDONLY;
}

int LockExclusively(int fd) {
    return RetryOnInterrupt(Sys().flock, fd, LOCK_EX | LOCK_NB);
}

// The current folder, or an empty path when the system cannot tell it.
std::filesystem::path CurrentFolder() {
    std::string folder(PATH_MAX, '\0');
    if (Sys().getcwd(folder.data(), folder.size()) == nullptr)
        return {};
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// Fills `buffer` with `count` bytes, or as many as there are before the end
// of the file: a read may stop short (a signal, a pipe), so reading goes on
// until the buffer is full or a read finds the end. `readSome(to, want,
// done)` reads at most `want` bytes into `to`, the `done` bytes before them
// being read already. Raises CFileException on an error.
template <typename ReadSome>
std::size_t ReadUntilFull(void* buffer, std::size_t count, ReadSome readSome) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = readSome(bytes + done, count - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CFileException::ThrowOsError(errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

CString FullPathName(const CString& path) {
    std::filesystem::path full(path.str());
    if (full.is_relative())
        full = CurrentFolder() / full;
    return CString(full.lexically_normal().string());
}

int RegularFileOrError(int fd, std::uint64_t* length) {
    struct stat info {};
    if (Sys().fstat(fd, &info) != 0)
        return errno;
    if (S_ISREG(info.st_mode)) {
        if (length)
            *length = static_cast<std::uint64_t>(info.st_size);
        return 0;
    }
    return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
}

CFile::~CFile() {
    if (m_fd >= 0)
        Sys().close(m_fd);
}

bool CFile::Open(const CString& path, unsigned flags, CFileException* error) {
    const CString fullPath = FullPathName(path);
    const bool readOnly = AccessFlags(flags) == O_RDONLY;
    // A named pipe would block the open until a writer came; without waiting
    // it opens at once and is then refused below.
    const int oflags = AccessFlags(flags) | O_CLOEXEC | O_NOCTTY |
                       ((flags & modeCreate) ? O_CREAT : 0) | (readOnly ? O_NONBLOCK : 0);
    const int fd = RetryOnInterrupt(Sys().open, path.GetString(), oflags, mode_t{0666});
    int failure = fd < 0 ? errno : 0;

    std::uint64_t length = 0;
    if (failure == 0 && readOnly)
        failure = RegularFileOrError(fd, &length);
    if (failure == 0 && LockExclusively(fd) != 0)
        failure = errno;
    // Truncate only once the lock is held, so a file in use is never emptied.
    // Only a regular file has a length to cut; a device is left as it is.
    if (failure == 0 && (flags & modeCreate) && !(flags & modeNoTruncate)) {
        struct stat info {};
        if (Sys().fstat(fd, &info) != 0)
            failure = errno;
        else if (S_ISREG(info.st_mode) && RetryOnInterrupt(Sys().ftruncate, fd, off_t{0}) != 0)
            failure = errno;
    }

    if (failure != 0) {
        if (fd >= 0)
            Sys().close(fd);
        if (error)
            *error = CFileException(CFileException::OsErrorToException(failure), failure, fullPath);
        return false;
    }
    m_fd = fd;
    m_length = length;
    m_strFileName = fullPath;
    return true;
}

void CFile::Attach(int fd, CString fullPath) noexcept {
    m_fd = fd;
    m_length = 0; // an attached file was not opened for reading here
    m_strFileName = std::move(fullPath);
}

int CFile::Detach() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::uint64_t CFile::SeekToEnd() {
    const off_t end = Sys().lseek(m_fd, 0, SEEK_END);
    if (end < 0)
        CFileException::ThrowOsError(errno);
    return static_cast<std::uint64_t>(end);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    return static_cast<unsigned>(
        ReadUntilFull(buffer, count, [this](char* to, std::size_t want, std::size_t) {
            return Sys().read(m_fd, to, want);
        }));
}

std::size_t CFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    return ReadUntilFull(buffer, count,
                         [this, offset](char* to, std::size_t want, std::size_t done) {
                             return Sys().pread(m_fd, to, want, static_cast<off_t>(offset + done));
                         });
}

void CFile::Write(const void* buffer, unsigned count) {
    const auto* bytes = static_cast<const char*>(buffer);
    unsigned done = 0;
    // A short write is continued; only a write that takes nothing and names
    // no error counts as a full disk.
    while (done < count) {
        const ssize_t n = Sys().write(m_fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CFileException::ThrowOsError(errno, m_strFileName);
        if (n == 0)
            throw CFileException(CFileException::diskFull, ENOSPC, m_strFileName);
        done += static_cast<unsigned>(n);
    }
}

void CFile::SetLength(std::uint64_t length) {
    if (RetryOnInterrupt(Sys().ftruncate, m_fd, static_cast<off_t>(length)) != 0)
        CFileException::ThrowOsError(errno, m_strFileName);
}

void CFile::Close() {
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is released even when close reports an error, and EINTR
    // means only that the close was interrupted after releasing it.
    if (fd >= 0 && Sys().close(fd) != 0 && errno != EINTR)
        CFileException::ThrowOsError(errno);
}
