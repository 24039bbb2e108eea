// SPDX-License-Identifier: MIT
#include "engine/expansion/compression_format.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<CompressionFormat, std::string_view>, 4> kSuffixes{{
    {CompressionFormat::bzip2, ".bz2"},
    {CompressionFormat::gzip, ".gz"},
    {CompressionFormat::xz, ".xz"},
    {CompressionFormat::zstd, ".zst"},
}};

// Whether `name` ends in `suffix` (lower case), ignoring ASCII letter case.
// Compared in place: picking a form allocates nothing, so running out of
// memory is left to the expansion to decide.
bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size())
        return false;
    const std::string_view end = name.substr(name.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char c, char lower) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
    });
}

} // namespace

CompressionFormat CompressionOf(const CString& path) {
    const std::string_view text = path.str();
    const std::string_view name = text.substr(text.rfind('/') + 1);
    for (const auto& [format, suffix] : kSuffixes) {
        if (name.size() > suffix.size() && EndsWithIgnoringCase(name, suffix))
            return format;
    }
    return CompressionFormat::none;
}

std::string_view SuffixOf(CompressionFormat format) {
    for (const auto& [known, suffix] : kSuffixes) {
        if (known == format)
            return suffix;
    }
    return {};
}
