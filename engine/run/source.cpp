// SPDX-License-Identifier: MIT
#include "engine/run/source.h"

#include "engine/grib/grib_names.h"
#include "platform/core/system_calls.h"

#include <sys/stat.h>

namespace {

// stat follows links, so a link is classed by what it points to; anything neither a regular file
// nor a folder falls to other.
Source::Kind KindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return Source::Kind::regularFile;
    if (S_ISDIR(info.st_mode))
        return Source::Kind::folder;
    return Source::Kind::other;
}

} // namespace

Source DecideSource(const CString& path) {
    // The appended path and its identity start as the picked path, and kind stays missing with
    // size 0 unless the stat below succeeds.
    Source source{path, CompressionOf(path), path, FileIdentity(path), std::nullopt};
    if (source.Compressed()) {
        source.appended = ExpandedPathFor(path);
        source.copyIdentity.emplace(source.appended);
    }
    // Tested on the path the append reads, which for a compressed source is its copy's path, not
    // the picked one.
    source.nameSaysGrib = IsGribName(source.appended);
    struct stat info {};
    // When stat fails, kind stays missing and size stays 0.
    if (Sys().stat(path.GetString(), &info) == 0) {
        source.kind = KindOf(info);
        if (source.RegularFile())
            source.size = static_cast<std::uint64_t>(info.st_size);
    }
    return source;
}

std::vector<Source> DecideSources(const CStringArray& paths) {
    std::vector<Source> sources;
    sources.reserve(paths.GetSize());
    for (const CString& path : paths)
        sources.push_back(DecideSource(path));
    return sources;
}
