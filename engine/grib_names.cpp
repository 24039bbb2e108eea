// SPDX-License-Identifier: MIT
#include "engine/grib_names.h"

#include <string_view>

namespace {

// The suffix is compared against a lowercased name, so ".BZ2" and ".Bz2" count as compressed too.
constexpr std::string_view kCompressedSuffix = ".bz2";

} // namespace

bool IsGribName(const CString& path) {
    CString lower = path;
    lower.MakeLower();
    // The extension is looked for anywhere in the lowercased path, not only at its end, so
    // "a.grb2" and "x.grib.bz2" both match.
    return lower.Find(".grib") >= 0 || lower.Find(".grb") >= 0;
}

bool IsCompressedName(const CString& path) {
    CString lower = path;
    lower.MakeLower();
    const std::string_view text = lower.str();
    // With no '/' in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string_view name = text.substr(text.rfind('/') + 1);
    return name.size() > kCompressedSuffix.size() && name.ends_with(kCompressedSuffix);
}

CString ExpandedPathFor(const CString& compressedPath) {
    const std::string_view text = compressedPath.str();
    // Drops the last four bytes whatever they are, so the path should first pass IsCompressedName.
    return CString(text.substr(0, text.size() - kCompressedSuffix.size()));
}
