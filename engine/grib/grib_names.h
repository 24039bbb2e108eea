// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

// What a source's path says about it, read once for each source when a run
// decides it (source.h). The tests ignore ASCII letter case; the paths
// themselves are never changed, since Linux file names are case-sensitive.

// True when the path contains ".grib" or ".grb" anywhere, folder names
// included: such a file is appended.
bool IsGribName(const CString& path);

// Where a compressed source expands to: its path without the ending that
// says its form (compression_format.h).
CString ExpandedPathFor(const CString& compressedPath);
