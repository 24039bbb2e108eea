// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <string_view>

// The compressed forms a source may take, told by the ending of its file name.
// This is the one place that maps a name to its form.
enum class CompressionFormat { none, bzip2, gzip, xz, zstd };

// The form the file name (the last part of the path) says, ignoring ASCII
// letter case: ".bz2", ".gz", ".xz" or ".zst" with at least one character
// before it; none for any other name.
CompressionFormat CompressionOf(const CString& path);

// The ending that marks `format`, in lower case, dot included; empty for none.
std::string_view SuffixOf(CompressionFormat format);
