// SPDX-License-Identifier: MIT
#include "platform/gui/file_selection.h"

#include <algorithm>
#include <utility>

namespace {

// The NUL-terminated string at `offset`; the buffer's end also ends it.
std::string_view StringAt(const SelectionBuffer& buffer, std::size_t offset) {
    // An offset at or past the end reads as the empty string, so a walk that runs off the buffer
    // ends instead of reading outside it.
    if (offset >= buffer.size())
        return {};
    const char* begin = buffer.data() + offset;
    const char* end = std::find(begin, buffer.data() + buffer.size(), '\0');
    return {begin, static_cast<std::size_t>(end - begin)};
}

// The end of the buffer counts like the empty string that closes the list.
bool EndsList(const SelectionBuffer& buffer, std::size_t offset) {
    return offset >= buffer.size() || buffer[offset] == '\0';
}

// `path` without repeated slashes and "." segments, split at its last slash.
std::pair<std::string, std::string> FolderAndNameOf(std::string_view path) {
    // "/a//./b/c" gives segments a, b, c, so the folder is "/a/b" and the name is "c". "/" gives
    // folder "/" and name "". A relative "x" gives folder "" and name "x".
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
        // A slash goes in only between segments. The root "/" does not become "//", and a relative
        // folder gets no leading slash.
        if (!folder.empty() && !folder.ends_with('/'))
            folder += '/';
        folder += segments[i];
    }
    return {folder, name};
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The quoted names of `text`, which starts with a quote; nothing when the
// text is not wholly such a list.
std::optional<std::vector<std::string>> QuotedNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '"')
            return std::nullopt;
        // The closing quote: the first one after which only blanks come
        // before the next name's quote or the end.
        std::size_t close = at + 1;
        // A quote counts as closing only when the end or a blank-separated quote follows it. So in
        // "a"b" "c" the first name is a"b. Adjacent quotes, as in "a""b", stay inside the name,
        // because next > close + 1 fails.
        for (;; ++close) {
            close = text.find('"', close);
            if (close == std::string_view::npos)
                return std::nullopt;
            std::size_t next = close + 1;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            if (next == text.size() || (text[next] == '"' && next > close + 1))
                break;
        }
        const std::string_view name = text.substr(at + 1, close - at - 1);
        // An empty pair of quotes adds no name.
        if (!name.empty())
            names.emplace_back(name);
        at = close + 1;
        while (at < text.size() && IsBlank(text[at]))
            ++at;
    }
    return names;
}

} // namespace

// The first path fixes the folder. Every later path must have the same folder, or one that
// sameFolder, when given, accepts; otherwise the result is nullopt. An empty list also gives
// nullopt.
std::optional<FolderAndNames> SplitIntoOneFolder(const std::vector<std::string>& paths,
                                                 const SameFolder& sameFolder) {
    FolderAndNames selection;
    for (const std::string& path : paths) {
        auto [folder, name] = FolderAndNameOf(path);
        if (selection.names.empty())
            selection.folder = std::move(folder);
        else if (folder != selection.folder &&
                 !(sameFolder && sameFolder(selection.folder, folder)))
            return std::nullopt;
        selection.names.push_back(std::move(name));
    }
    if (selection.names.empty())
        return std::nullopt;
    return selection;
}

// A slash is added only when the folder lacks one, so "/" and "a" give "/a", and "/d" and "a" give
// "/d/a".
std::string JoinFolderAndName(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!folder.ends_with('/'))
        path += '/';
    path += name;
    return path;
}

void WriteSelection(SelectionBuffer& buffer, std::string_view folder,
                    const std::vector<std::string>& names) {
    std::string layout;
    // One name is stored as "/d/a\0\0". Several are stored as "/d\0a\0b\0\0". No names at all
    // gives "/d\0\0", which NextSelectedPath reads back as the single path "/d".
    if (names.size() == 1) {
        layout = JoinFolderAndName(folder, names.front());
        layout += '\0';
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
    buffer.assign(layout.begin(), layout.end());
}

std::string SelectionPathName(const SelectionBuffer& buffer) {
    return std::string(StringAt(buffer, 0));
}

POSITION SelectionStart(const SelectionBuffer& buffer) {
    return buffer.empty() ? nullptr : buffer.data();
}

std::string NextSelectedPath(const SelectionBuffer& buffer, POSITION& position) {
    // A null position, or one outside the buffer, ends the walk with an empty string and a null
    // position.
    if (position == nullptr || buffer.empty() || position < buffer.data() ||
        position >= buffer.data() + buffer.size()) {
        position = nullptr;
        return {};
    }
    std::size_t offset = static_cast<std::size_t>(position - buffer.data());
    const std::string_view folder = StringAt(buffer, 0);
    // Offset 0 marks the first call. With "/d\0a\0b\0\0", the first call reads "a" at offset 3,
    // moves the position to 5 and returns "/d/a". The second call reads "b", finds '\0' at 7, sets
    // null and returns "/d/b".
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

// The whole text is kept as one name when single is set, when it has no leading quote, or when it
// is not wholly a quoted list: "a" "b" gives a and b, but "a gives itself. A text of "" alone
// gives no names at all.
std::vector<std::string> SplitTypedNames(std::string_view text, bool single) {
    if (text.empty())
        return {};
    if (!single && text.front() == '"') {
        if (std::optional<std::vector<std::string>> names = QuotedNames(text))
            return *names;
    }
    return {std::string(text)};
}
