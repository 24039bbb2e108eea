// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <tuple>

// Which file a path names, as the system tells files apart: an existing file
// by its device and inode, so that a link or a bind mount is recognised; a
// file not yet there by the folder it would be made in and its name, at the
// end of any links that point nowhere yet. The path is examined once, when
// the identity is made.
class FileIdentity {
public:
    explicit FileIdentity(const CString& path);

    // Whether both paths name the same file. When the system could not
    // examine one of them, they are compared by name within the resolved
    // folder, so a file that cannot be examined is still recognised by its
    // name and never taken for another.
    bool SameFileAs(const FileIdentity& other) const;

    // Whether the system could examine the path.
    bool Examined() const { return m_kind != unknown; }
    // What tells the file apart among examined paths: two examined paths name
    // the same file when their keys are equal. Empty for a path where nothing
    // can be, or that could not be examined.
    using Key = std::tuple<int, dev_t, ino_t, std::string>;
    std::optional<Key> KeyOf() const;

private:
    enum Kind {
        existing,  // a file is there: its device and inode
        creatable, // nothing is there yet: its folder's device and inode, and its name
        nowhere,   // nothing is there and nothing can be made there: no such folder
        unknown,   // the system could not examine the path (an I/O error, no access)
    };
    void Examine();
    const std::optional<std::string>& ResolvedName() const;

    CString m_path;
    Kind m_kind = unknown;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::string m_name;
    // Worked out only when a comparison needs it.
    mutable std::optional<std::optional<std::string>> m_resolvedName;
};
