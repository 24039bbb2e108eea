// SPDX-License-Identifier: MIT
#include "engine/destination.h"

#include "engine/expansion_file.h"
#include "engine/grib_names.h"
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

// The folder resolved through its links, followed by the name: how a file is
// recognised when the system cannot examine it. Empty when the path names
// nothing.
std::optional<std::string> ResolvedName(const CString& path) {
    const std::string full = FullPathName(path).str();
    const auto slash = full.rfind('/');
    const std::string folder = full.substr(0, slash + 1);
    const std::string name = full.substr(slash + 1);
    if (path.IsEmpty() || name.empty())
        return std::nullopt;
    char resolved[PATH_MAX];
    if (Sys().realpath(folder.c_str(), resolved) == nullptr)
        return full;
    return std::string(resolved) + "/" + name;
}

// How the system tells a path's file apart from others.
struct Identity {
    enum Kind {
        existing,  // a file is there: its device and inode
        creatable, // nothing is there yet: its folder's device and inode, and its name
        nowhere,   // nothing is there and nothing can be made there: no such folder
        unknown,   // the system could not examine the path (an I/O error, no access)
    };
    Kind kind = unknown;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    static Identity Of(Kind kind, dev_t device = 0, ino_t inode = 0, std::string name = {}) {
        return {kind, device, inode, std::move(name)};
    }
};

bool Absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Follows a chain of links from `path` for as long as each names another,
// the way an open of the path would: the result names where a file opened
// through `path` would be, whether or not anything is there. Empty when a
// link cannot be read or the chain does not end.
std::optional<std::string> EndOfLinks(std::string path) {
    constexpr int kMostLinks = 40; // as many as the system itself follows
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info {};
        if (Sys().lstat(path.c_str(), &info) != 0)
            return Absent(errno) ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(info.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = Sys().readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            return std::nullopt;
        const std::string next(target, static_cast<std::size_t>(length));
        const auto slash = path.rfind('/');
        // A relative target is taken from the folder that holds the link.
        path = next.starts_with('/') || slash == std::string::npos
                   ? next
                   : path.substr(0, slash + 1) + next;
    }
    return std::nullopt;
}

// The folder is reached through the path as written and resolved by the
// system, never shortened as text: "link/.." is the folder above the link's
// target, and a bind mount of a folder is that same folder.
Identity IdentityOf(const CString& path) {
    struct stat info {};
    if (path.IsEmpty())
        return Identity::Of(Identity::nowhere);
    if (Sys().stat(path.GetString(), &info) == 0)
        return Identity::Of(Identity::existing, info.st_dev, info.st_ino);
    if (!Absent(errno))
        return Identity::Of(Identity::unknown);

    // Nothing is there, perhaps behind a link that points nowhere yet: the
    // place a file opened through the path would be made, at the end of its
    // links, is what identifies it.
    const std::optional<std::string> end = EndOfLinks(path.str());
    if (!end)
        return Identity::Of(Identity::unknown);
    const std::string& full = *end;
    const auto slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : full.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty())
        return Identity::Of(Identity::nowhere); // a folder's path, and no such folder
    if (Sys().stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode)
                   ? Identity::Of(Identity::creatable, info.st_dev, info.st_ino, name)
                   : Identity::Of(Identity::nowhere);
    return Identity::Of(Absent(errno) ? Identity::nowhere : Identity::unknown);
}

// Two paths name the same file when the system identifies both alike. When it
// cannot examine one of them, they are compared by name within the resolved
// folder, so a file that cannot be examined is still recognised by its name
// and never taken for another.
bool NameTheSameFile(const CString& a, const CString& b) {
    const Identity identityA = IdentityOf(a);
    const Identity identityB = IdentityOf(b);
    if (identityA.kind == Identity::unknown || identityB.kind == Identity::unknown) {
        const auto nameA = ResolvedName(a);
        return nameA && nameA == ResolvedName(b);
    }
    return identityA.kind == identityB.kind && identityA.kind != Identity::nowhere &&
           identityA.device == identityB.device && identityA.inode == identityB.inode &&
           identityA.name == identityB.name;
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

void RefuseDestinationAmongSources(const CStringArray& sources, const CString& destination) {
    for (const CString& source : sources) {
        const bool clash =
            NameTheSameFile(destination, source) ||
            (IsCompressedName(source) && NameTheSameFile(destination, ExpandedPathFor(source)));
        if (clash)
            Refuse("The output GRIB file %s is also one of the sources.", destination);
    }
}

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
