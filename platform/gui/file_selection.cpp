// SPDX-License-Identifier: MIT
#include "platform/gui/file_selection.h"

#include <algorithm>
#include <utility>

namespace {

// The NUL-terminated string at `offset`; the buffer's end also ends it.
std::string_view StringAt(const SelectionBuffer& buffer, std::size_t offset) {
    if (offset >= buffer.size())
        return {};
    const char* begin = buffer.data() + offset;
    const char* end = std::find(begin, buffer.data() + buffer.size(), '\0');
    return {begin, static_cast<std::size_t>(end - begin)};
}

bool EndsList(const SelectionBuffer& buffer, std::size_t offset) {
    return offset >= buffer.size() || buffer[offset] == '\0';
}

// `path` without repeated slashes and "." segments, split at its last slash.
std::pair<std::string, std::string> FolderAndNameOf(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (!segment.empty() && segment != ".")
            segments.push_back(segment);
        start = end + 1;
    }
    std::string folder = path.starts_with('/') ? "/" : "";
    const std::string name = segments.empty() ? "" : std::string(segments.back());
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (!folder.empty() && !folder.ends_with('/'))
            folder += '/';
        folder += segments[i];
    }
    return {folder, name};
}

} // namespace

std::optional<FolderAndNames> SplitIntoOneFolder(const std::vector<std::string>& paths) {
    FolderAndNames selection;
    for (const std::string& path : paths) {
        auto [folder, name] = FolderAndNameOf(path);
        if (selection.names.empty())
            selection.folder = std::move(folder);
        else if (folder != selection.folder)
            return std::nullopt;
        selection.names.push_back(std::move(name));
    }
    if (selection.names.empty())
        return std::nullopt;
    return selection;
}

std::string JoinFolderAndName(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!folder.ends_with('/'))
        path += '/';
    path += name;
    return path;
}

bool WriteSelection(SelectionBuffer& buffer, std::string_view folder,
                    const std::vector<std::string>& names) {
    std::string layout;
    if (names.size() == 1) {
        // The rest of the buffer is cleared, so no second NUL needs room.
        layout = JoinFolderAndName(folder, names.front());
        layout += '\0';
    } else {
        layout = folder;
        layout += '\0';
        for (const std::string& name : names) {
            layout += name;
            layout += '\0';
        }
        layout += '\0';
    }
    if (layout.size() > buffer.size())
        return false;
    buffer.fill('\0');
    std::copy(layout.begin(), layout.end(), buffer.begin());
    return true;
}

std::string SelectionPathName(const SelectionBuffer& buffer) {
    return std::string(StringAt(buffer, 0));
}

POSITION SelectionStart(const SelectionBuffer& buffer) {
    return buffer.data();
}

std::string NextSelectedPath(const SelectionBuffer& buffer, POSITION& position) {
    if (position == nullptr || position < buffer.data() ||
        position >= buffer.data() + buffer.size()) {
        position = nullptr;
        return {};
    }
    std::size_t offset = static_cast<std::size_t>(position - buffer.data());
    const std::string_view folder = StringAt(buffer, 0);
    if (offset == 0) {
        // The first string is a whole path when nothing follows it, else the
        // folder of the names after it.
        offset = folder.size() + 1;
        if (EndsList(buffer, offset)) {
            position = nullptr;
            return std::string(folder);
        }
    }
    const std::string_view name = StringAt(buffer, offset);
    offset += name.size() + 1;
    position = EndsList(buffer, offset) ? nullptr : buffer.data() + offset;
    return JoinFolderAndName(folder, name);
}
