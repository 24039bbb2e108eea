// SPDX-License-Identifier: MIT
#include "engine/expansion/expansion_file.h"

#include "platform/core/system_calls.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr off_t kWritebackStep = 8 << 20;
constexpr unsigned kNameAttempts = 100;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A file opened with O_TMPFILE is linked into its folder through its entry in
// /proc/self/fd, which needs no privilege; where /proc is missing, such a file
// could never be given a name, so none is made. Asked for every file, through
// the system-call table like every other call here: one call is nothing next
// to making and filling the file.
bool UnnamedFilesCanBeLinked() {
    return Sys().access("/proc/self/fd", X_OK) == 0;
}

// The file systems and kernels that cannot make a file without a name refuse
// O_TMPFILE with one of these.
bool UnnamedFilesUnsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Link errors that mean the file system keeps only one name per file.
bool HardLinksUnsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

bool WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = Sys().write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void WritebackStarter::Wrote(std::size_t count) {
    m_written += static_cast<off_t>(count);
    if (m_written - m_started >= kWritebackStep) {
        Sys().sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = m_written;
    }
}

PendingFile::PendingFile(const std::string& finalPath)
    : m_folder(FolderOf(finalPath)),
      m_name(finalPath.substr(finalPath.rfind('/') + 1).substr(0, 200)) {
    if (!CreateUnnamed())
        CreateNamed();
}

// True when the attempt settled the matter: the file was made, or it failed
// for a reason a named file would fail for as well.
bool PendingFile::CreateUnnamed() {
    if (!UnnamedFilesCanBeLinked())
        return false;
    m_fd = RetryOnInterrupt(Sys().open, m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                            mode_t{0666});
    return m_fd >= 0 || !UnnamedFilesUnsupported(errno);
}

void PendingFile::CreateNamed() {
    for (unsigned attempt = 0; attempt < kNameAttempts && m_fd < 0; ++attempt) {
        m_path = HiddenName(attempt);
        m_fd =
            Sys().open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (m_fd < 0)
        m_path.clear();
}

PendingFile::~PendingFile() {
    if (m_fd >= 0)
        Sys().close(m_fd);
    if (!m_path.empty())
        Sys().unlink(m_path.c_str());
}

std::string PendingFile::HiddenName(unsigned attempt) const {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", RandomNumber(attempt));
    return (m_folder == "." ? std::string() : m_folder) + "." + m_name + suffix + ".part";
}

bool PendingFile::GiveHiddenName() {
    if (!m_path.empty() || m_fd < 0)
        return !m_path.empty();
    const std::string self = DescriptorPath(m_fd);
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The name is recorded before the link is made, so that a file once
        // named is always removed, even when memory runs out.
        m_path = HiddenName(attempt);
        if (Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int error = errno;
        m_path.clear();
        if (error != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::RenameOnto(const std::string& finalPath) {
    if (Sys().rename(m_path.c_str(), finalPath.c_str()) != 0)
        return false;
    m_path.clear();
    return true;
}

bool PendingFile::Commit(const std::string& finalPath) {
    const ReplacedFileLock replaced(finalPath);
    if (replaced.HeldElsewhere()) {
        errno = EWOULDBLOCK;
        return false;
    }
    if (replaced.NothingStood())
        return CommitWithoutFlush(finalPath);
    // An earlier file stands at the path: it stays until its replacement is
    // on disk, so that a power cut leaves one or the other whole.
    if (RetryOnInterrupt(Sys().fsync, m_fd) != 0 || !GiveHiddenName())
        return false;
    return Close() && RenameOnto(finalPath);
}

// Nothing stood at the path, so nothing there can be lost: the copy is put in
// place without waiting for the disk. A flush waits for the file system's
// journal, once for every copy, which is most of what a join of thousands of
// small compressed sources would cost; write-back starts at once instead.
// What a failed or stopped run leaves is the same as with a flush: the copy
// appears complete, or not at all. Only a power cut in the seconds before the
// kernel has written the copy may leave the name with less than the copy, at
// a place where there was nothing, beside the untouched source it was
// expanded from; the next join of that source expands it again. The copy is
// closed before it is placed, so that an error the close reports leaves
// nothing behind, and it is placed only where still nothing stands (a file
// another program has put there meanwhile is never replaced).
bool PendingFile::CommitWithoutFlush(const std::string& finalPath) {
    Sys().sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return GiveHiddenName() && Close() && Place(finalPath);
}

bool PendingFile::Close() {
    const int fd = std::exchange(m_fd, kClosed);
    return Sys().close(fd) == 0 || errno == EINTR;
}

bool PendingFile::Replace(const std::string& finalPath) {
    return GiveHiddenName() && RenameOnto(finalPath);
}

bool PendingFile::Place(const std::string& finalPath) {
    if (m_path.empty()) {
        const std::string self = DescriptorPath(m_fd);
        return Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath.c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
    }
    if (Sys().linkat(AT_FDCWD, m_path.c_str(), AT_FDCWD, finalPath.c_str(), 0) == 0) {
        // In place under both names: the hidden one goes, here or, should
        // that fail, once more in the destructor.
        if (Sys().unlink(m_path.c_str()) == 0)
            m_path.clear();
        return true;
    }
    return HardLinksUnsupported(errno) && RenameOnto(finalPath);
}

// Random bits for a temporary name. Should the system have none to give, the
// clock and the attempt still vary the name; O_EXCL keeps any name safe,
// randomness only keeps others from guessing it.
unsigned PendingFile::RandomNumber(unsigned attempt) {
    unsigned value = 0;
    if (RetryOnInterrupt(Sys().getrandom, static_cast<void*>(&value), sizeof value, 0u) ==
        static_cast<ssize_t>(sizeof value))
        return value;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<unsigned>(ticks ^ (ticks >> 32)) ^ (attempt * 0x9E3779B9u);
}

ReplacedFileLock::ReplacedFileLock(const std::string& path, Seen seen) {
    // Only a regular file is opened to ask: opening a device may act on it.
    struct stat info {};
    if (seen != Seen::regularFile && Sys().lstat(path.c_str(), &info) != 0) {
        m_nothingStood = errno == ENOENT;
        return;
    }
    if (seen != Seen::regularFile && !S_ISREG(info.st_mode))
        return;
    const int fd =
        RetryOnInterrupt(Sys().open, path.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t{0});
    if (fd < 0)
        return;
    if (RetryOnInterrupt(Sys().flock, fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return;
    }
    m_heldElsewhere = errno == EWOULDBLOCK;
    Sys().close(fd);
}

ReplacedFileLock::~ReplacedFileLock() {
    if (m_fd >= 0)
        Sys().close(m_fd);
}
