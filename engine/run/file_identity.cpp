// SPDX-License-Identifier: MIT
#include "engine/run/file_identity.h"

#include "platform/core/cfile.h"
#include "platform/core/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

FileIdentity::FileIdentity(const CString& path) : m_path(path) {
    Examine();
}

// The folder is reached through the path as written and resolved by the
// system, never shortened as text: "link/.." is the folder above the link's
// target, and a bind mount of a folder is that same folder.
void FileIdentity::Examine() {
    struct stat info {};
    if (m_path.IsEmpty()) {
        m_kind = nowhere;
        return;
    }
    if (Sys().stat(m_path.GetString(), &info) == 0) {
        m_kind = existing;
        m_device = info.st_dev;
        m_inode = info.st_ino;
        return;
    }
    if (!Absent(errno))
        return; // unknown

    // Nothing is there, perhaps behind a link that points nowhere yet: the
    // place a file opened through the path would be made, at the end of its
    // links, is what identifies it.
    const std::optional<std::string> end = EndOfLinks(m_path.str());
    if (!end)
        return; // unknown
    const std::string& full = *end;
    const auto slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : full.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty()) {
        m_kind = nowhere; // a folder's path, and no such folder
        return;
    }
    if (Sys().stat(folder.c_str(), &info) == 0) {
        m_kind = S_ISDIR(info.st_mode) ? creatable : nowhere;
        m_device = info.st_dev;
        m_inode = info.st_ino;
        m_name = name;
        return;
    }
    m_kind = Absent(errno) ? nowhere : unknown;
}

// The folder resolved through its links, followed by the name: how a file is
// recognised when the system cannot examine it. Empty when the path names
// nothing.
const std::optional<std::string>& FileIdentity::ResolvedName() const {
    if (m_resolvedName)
        return *m_resolvedName;
    const std::string full = FullPathName(m_path).str();
    const auto slash = full.rfind('/');
    const std::string folder = full.substr(0, slash + 1);
    const std::string name = full.substr(slash + 1);
    char resolved[PATH_MAX];
    if (m_path.IsEmpty() || name.empty())
        m_resolvedName.emplace(std::nullopt);
    else if (Sys().realpath(folder.c_str(), resolved) == nullptr)
        m_resolvedName.emplace(full);
    else
        m_resolvedName.emplace(std::string(resolved) + "/" + name);
    return *m_resolvedName;
}

bool FileIdentity::SameFileAs(const FileIdentity& other) const {
    if (m_kind == unknown || other.m_kind == unknown) {
        const auto& name = ResolvedName();
        return name && name == other.ResolvedName();
    }
    return m_kind == other.m_kind && m_kind != nowhere && m_device == other.m_device &&
           m_inode == other.m_inode && m_name == other.m_name;
}

std::optional<FileIdentity::Key> FileIdentity::KeyOf() const {
    if (m_kind == unknown || m_kind == nowhere)
        return std::nullopt;
    return Key{m_kind, m_device, m_inode, m_name};
}
