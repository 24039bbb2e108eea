// SPDX-License-Identifier: MIT
#include "engine/grib/grib_names.h"

#include "engine/expansion/compression_format.h"

#include <string_view>

bool IsGribName(const CString& path) {
    CString lower = path;
    lower.MakeLower();
    // Lowering first lets "Data.GRB2" match ".grb", and "/x.grib/file" matches through its folder
    // name.
    return lower.Find(".grib") >= 0 || lower.Find(".grb") >= 0;
}

CString ExpandedPathFor(const CString& compressedPath) {
    const std::string_view text = compressedPath.str();
    // Cuts off as many characters as the suffix of the path's compression form has.
    return CString(text.substr(0, text.size() - SuffixOf(CompressionOf(compressedPath)).size()));
}
