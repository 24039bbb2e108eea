// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/compression_format.h"
#include "engine/run/file_identity.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"

#include <cstdint>
#include <optional>
#include <vector>

// One picked source as a run sees it, decided once when the run begins: the
// guards, the progress totals, the expansion, the append and the report all
// read this value, and none of them looks at the name's ending or asks the
// system about the path again. The files themselves are opened later, and an
// open that finds something else there is reported then.
struct Source {
    // What stands at the path when it is decided.
    enum class Kind {
        regularFile,
        folder,
        missing, // nothing there, or nothing the system lets it examine
        other,   // a pipe, a device, a socket
    };

    // The path as it was picked.
    CString picked;
    // none: a plain source, appended as it is.
    CompressionFormat form = CompressionFormat::none;
    // What the append reads: the picked path, or the plain copy a compressed
    // source expands to.
    CString appended;
    // The file at the picked path, and at the copy's path for a compressed
    // source.
    FileIdentity identity;
    std::optional<FileIdentity> copyIdentity;
    Kind kind = Kind::missing;
    // The bytes of a regular file; 0 for anything else.
    std::uint64_t size = 0;
    // The path the append reads contains ".grb" or ".grib".
    bool nameSaysGrib = false;

    bool Compressed() const { return form != CompressionFormat::none; }
    bool RegularFile() const { return kind == Kind::regularFile; }
};

// Decides what the path names: its form by the ending of its name (".bz2",
// ".gz", ".xz", ".zst", in any letter case; any other name is plain), where
// a compressed source expands to, and what stands at the path (following
// links) with its size. This is the one place a source's path is read for
// its form.
Source DecideSource(const CString& path);

// Every path of `paths`, in their order.
std::vector<Source> DecideSources(const CStringArray& paths);
