// SPDX-License-Identifier: MIT
#include "engine/run/destination.h"

#include "platform/core/exceptions.h"
#include "platform/core/system_calls.h"

#include <cerrno>
#include <climits>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Tells the observer the destination cannot be replaced, and ends the run.
[[noreturn]] void RefuseToReplace(const CString& destination, RunObserver& observer) {
    observer.RunRefused({RunRefusal::Kind::destinationNotReplaced, destination, {}});
    throw CUserException();
}

bool Absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// What stands where a write through the destination path lands.
enum class Standing {
    file,    // a regular file, to be replaced
    nothing, // nothing yet: the result is made there
    nowhere, // nothing, and nothing can be made there
};

// Follows the chain of links from `path` as a write through it would, so
// that `path` ends as the file that write reaches, and looks at what stands
// there (`info`). Anything but a regular file, a link that cannot be read,
// or a path the system cannot examine is refused, touching nothing.
Standing Examine(const CString& destination, RunObserver& observer, std::string& path,
                 struct stat& info) {
    constexpr int kMostLinks = 40; // as many as the system itself follows
    if (path.empty())
        return Standing::nowhere;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        if (Sys().lstat(path.c_str(), &info) != 0) {
            if (Absent(errno))
                return Standing::nothing;
            // A path that cannot name a file at all: too long, or through
            // links that never end.
            if (errno == ENAMETOOLONG || errno == ELOOP)
                return Standing::nowhere;
            RefuseToReplace(destination, observer);
        }
        if (S_ISREG(info.st_mode))
            return Standing::file;
        if (!S_ISLNK(info.st_mode))
            RefuseToReplace(destination, observer);
        char target[PATH_MAX];
        const ssize_t length = Sys().readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            RefuseToReplace(destination, observer);
        const std::string next(target, static_cast<std::size_t>(length));
        const auto slash = path.rfind('/');
        // A relative target is taken from the folder that holds the link.
        path = next.starts_with('/') || slash == std::string::npos
                   ? next
                   : path.substr(0, slash + 1) + next;
    }
    return Standing::nowhere;
}

bool LockExclusively(int fd) {
    return RetryOnInterrupt(Sys().flock, fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

DestinationFile::DestinationFile(CString path, RunObserver& observer)
    : m_path(std::move(path)), m_target(m_path.str()), m_observer(observer) {
    CString reportedName = FullPathName(m_path);
    struct stat info {};
    const Standing standing = Examine(m_path, m_observer, m_target, info);
    if (standing == Standing::nowhere)
        return; // each append will say the destination cannot be opened
    if (standing == Standing::file) {
        m_oldLock.emplace(m_target, ReplacedFileLock::Seen::regularFile);
        if (m_oldLock->HeldElsewhere())
            RefuseToReplace(m_path, m_observer);
        m_heldDevice = info.st_dev;
        m_heldInode = info.st_ino;
    } else {
        HoldEmptyFileInPlace();
        if (!m_placeholder)
            return; // nothing can be made there: each append will say so
    }

    // The result, in the folder of the file it replaces, locked as every
    // file of this program.
    try {
        m_result.emplace(m_target);
        if (m_result->fd() < 0 || !LockExclusively(m_result->fd()))
            RefuseToReplace(m_path, m_observer);
    } catch (...) {
        DropPlaceholder();
        throw;
    }
    m_file.Attach(m_result->fd(), std::move(reportedName));
}

// Where nothing stands at the path, an empty file takes the place of an old
// destination for the length of the run: locked before it has a name there,
// so that no other run ever finds it unlocked, and put there only when
// nothing is, so that a file another run placed meanwhile is never replaced.
void DestinationFile::HoldEmptyFileInPlace() {
    PendingFile& empty = m_placeholder.emplace(m_target);
    struct stat info {};
    const bool made =
        empty.fd() >= 0 && LockExclusively(empty.fd()) && Sys().fstat(empty.fd(), &info) == 0;
    if (made && empty.Place(m_target)) {
        m_heldDevice = info.st_dev;
        m_heldInode = info.st_ino;
        return;
    }
    const bool taken = made && errno == EEXIST;
    m_placeholder.reset();
    // Another run placed its destination there since the path was examined:
    // it is that run's now.
    if (taken)
        RefuseToReplace(m_path, m_observer);
}

DestinationFile::~DestinationFile() {
    // The descriptor is m_result's, which closes it.
    m_file.Detach();
    if (!m_committed)
        DropPlaceholder();
}

CFile* DestinationFile::Output() {
    if (!m_file.IsOpen())
        return nullptr;
    m_used = true;
    return &m_file;
}

void DestinationFile::Commit() {
    if (!m_file.IsOpen() || !m_used)
        return;
    // Only data on the disk makes a result: a write-back error is a write
    // error, found before the old destination gives way.
    if (RetryOnInterrupt(Sys().fdatasync, m_file.GetHandle()) != 0)
        CFileException::ThrowOsError(errno, m_file.GetFilePath());
    if (!m_result->GiveHiddenName())
        RefuseToReplace(m_path, m_observer);
    const CString name = m_file.GetFilePath();
    m_file.Detach();
    if (!m_result->Close())
        CFileException::ThrowOsError(errno, name);
    // The file the run held at the path is replaced; where it is gone, the
    // result takes its place only when nothing else has.
    const bool placed = StillHeldAtPath() ? m_result->Replace(m_target) : m_result->Place(m_target);
    if (!placed)
        RefuseToReplace(m_path, m_observer);
    m_committed = true;
}

bool DestinationFile::StillHeldAtPath() const {
    struct stat there {};
    return Sys().lstat(m_target.c_str(), &there) == 0 && there.st_dev == m_heldDevice &&
           there.st_ino == m_heldInode;
}

// Removes the empty file the run put at the path, but only while it is still
// there: a file another program put at the path since stays.
void DestinationFile::DropPlaceholder() {
    if (!m_placeholder)
        return;
    if (StillHeldAtPath())
        Sys().unlink(m_target.c_str());
    m_placeholder.reset();
}
