// SPDX-License-Identifier: MIT
#include "engine/destination.h"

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

    const std::string full = path.str();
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

// True when another open of the file holds the exclusive lock that every
// file this program opens takes: the file is in use, and deleting it would
// leave its holder writing a file nobody can see. A file that cannot be
// opened to ask is not known to be held.
bool HeldElsewhere(const CString& path) {
    const int fd =
        RetryOnInterrupt(Sys().open, path.GetString(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t{0});
    if (fd < 0)
        return false;
    const bool held =
        RetryOnInterrupt(Sys().flock, fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    Sys().close(fd);
    return held;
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

void DeleteDestination(const CString& destination) {
    struct stat info {};
    if (Sys().lstat(destination.GetString(), &info) != 0) {
        // Nothing there, or a path that cannot name a file at all (too long,
        // too many links): opening it for output will say so for each source.
        if (Absent(errno) || errno == ENAMETOOLONG || errno == ELOOP)
            return;
        // Whatever is there cannot be examined, so it cannot be replaced.
        Refuse("Could not replace output GRIB file %s.", destination);
    }
    const bool deletable =
        S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && !HeldElsewhere(destination));
    if (deletable && (Sys().unlink(destination.GetString()) == 0 || errno == ENOENT))
        return;
    Refuse("Could not replace output GRIB file %s.", destination);
}
