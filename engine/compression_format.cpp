// SPDX-License-Identifier: MIT
#include "engine/compression_format.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<CompressionFormat, std::string_view>, 4> kSuffixes{{
    {CompressionFormat::bzip2, ".bz2"},
    {CompressionFormat::gzip, ".gz"},
    {CompressionFormat::xz, ".xz"},
    {CompressionFormat::zstd, ".zst"},
}};

} // namespace

CompressionFormat CompressionOf(const CString& path) {
    CString lower = path;
    lower.MakeLower();
    const std::string_view text = lower.str();
    // When the path has no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole lowered
    // path is the name.
    const std::string_view name = text.substr(text.rfind('/') + 1);
    for (const auto& [format, suffix] : kSuffixes) {
        // The name must be longer than the suffix: "data/A.GZ" gives gzip, but "data/.gz" gives
        // none.
        if (name.size() > suffix.size() && name.ends_with(suffix))
            return format;
    }
    return CompressionFormat::none;
}

std::string_view SuffixOf(CompressionFormat format) {
    for (const auto& [known, suffix] : kSuffixes) {
        if (known == format)
            return suffix;
    }
    // Reached for CompressionFormat::none, or any format missing from kSuffixes.
    return {};
}
