// SPDX-License-Identifier: MIT
#include "engine/destination.h"

#include "engine/expansion_file.h"
#include "platform/core/cfile.h"
#include "platform/core/exceptions.h"
#include "platform/core/message_box.h"
#include "platform/core/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace {

[[noreturn]] void Refuse(const char* format, const CString& destination) {
    CString message;
    message.Format(format, destination.GetString());
    AfxMessageBox(message, MB_OK, 0);
    throw CUserException();
}

bool Absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

constexpr const char* kCannotReplace = "Could not replace output GRIB file %s.";

// What stood at the destination path, once a link there has been removed.
enum class Standing { nothing, file };

// Looks at the destination path without following a link. A link is removed
// (the link itself, never its target); anything but a regular file, or a path
// the system cannot examine, is refused.
Standing Examine(const CString& path) {
    struct stat info {};
    if (Sys().lstat(path.GetString(), &info) != 0) {
        // Nothing there, or a path that cannot name a file at all (too long,
        // too many links): there is nothing to replace.
        if (Absent(errno) || errno == ENAMETOOLONG || errno == ELOOP)
            return Standing::nothing;
        Refuse(kCannotReplace, path);
    }
    if (S_ISREG(info.st_mode))
        return Standing::file;
    if (S_ISLNK(info.st_mode) && (Sys().unlink(path.GetString()) == 0 || errno == ENOENT))
        return Standing::nothing;
    Refuse(kCannotReplace, path);
}

// A descriptor closed quietly on every path; nothing was written through it.
struct HeldDescriptor {
    int fd;
    explicit HeldDescriptor(int descriptor) : fd(descriptor) {}
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    ~HeldDescriptor() {
        if (fd >= 0)
            Sys().close(fd);
    }
};

// Takes the lock of the file at the path, as every open of this program
// does, so no other run can claim the file while this one replaces it; the
// result is the descriptor that holds it. A file held elsewhere is in use:
// deleting it would leave its holder writing a file nobody can see, so it is
// refused. A file that cannot be opened to ask is not known to be held (-1).
int LockExisting(const CString& path) {
    const int fd =
        RetryOnInterrupt(Sys().open, path.GetString(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t{0});
    if (fd < 0 || RetryOnInterrupt(Sys().flock, fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    const bool held = errno == EWOULDBLOCK;
    Sys().close(fd);
    if (held)
        Refuse(kCannotReplace, path);
    return -1;
}

} // namespace

DestinationFile::DestinationFile(CString path) : m_path(std::move(path)) {
    CString reportedName = FullPathName(m_path);
    const Standing standing = Examine(m_path);
    const HeldDescriptor old{standing == Standing::file ? LockExisting(m_path) : -1};

    // The new file is locked before it has a name at the path, so that no
    // other run ever finds it there unlocked.
    PendingFile fresh(m_path.str());
    const bool made =
        fresh.fd() >= 0 && RetryOnInterrupt(Sys().flock, fresh.fd(), LOCK_EX | LOCK_NB) == 0;
    if (standing == Standing::file) {
        if (!made || !fresh.Replace(m_path.str()))
            Refuse(kCannotReplace, m_path);
    } else if (!made || !fresh.Place(m_path.str())) {
        // Another run placed its destination there since the path was
        // examined: it is that run's now.
        if (made && errno == EEXIST)
            Refuse(kCannotReplace, m_path);
        return; // nothing can be made there: each append will say so
    }
    m_file.Attach(fresh.Release(), std::move(reportedName));
}

DestinationFile::~DestinationFile() {
    if (m_file.IsOpen() && !m_used)
        RemoveIfStillOurs();
}

CFile* DestinationFile::Output() {
    if (!m_file.IsOpen())
        return nullptr;
    m_used = true;
    return &m_file;
}

void DestinationFile::Close() {
    if (!m_file.IsOpen())
        return;
    if (!m_used)
        RemoveIfStillOurs();
    m_file.Close();
}

void DestinationFile::Remove() {
    if (!m_file.IsOpen())
        return;
    RemoveIfStillOurs();
    m_used = true; // decided: nothing is left to remove when the object goes
}

// Compares device and inode of what stands at the path with the file this
// run made, so that a file another program put there since stays.
void DestinationFile::RemoveIfStillOurs() {
    struct stat ours {};
    struct stat there {};
    if (Sys().fstat(m_file.GetHandle(), &ours) != 0 || Sys().lstat(m_path.GetString(), &there) != 0)
        return;
    if (ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
        Sys().unlink(m_path.GetString());
}
