// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The result of a file dialog, laid out in one buffer:
// - one file: its full path, then NUL;
// - several files in one folder: the folder, NUL, each name followed by NUL,
//   and one more NUL at the end.
// The buffer is as large as the layout, so a selection of any number of
// files with names of any length fits. Plain C++: no window system is needed
// to build or read a selection.

using SelectionBuffer = std::vector<char>;

// Where the next path of a selection starts; null after the last one.
using POSITION = const char*;

// Lays out the files `names` of `folder` in `buffer`, replacing what it held.
void WriteSelection(SelectionBuffer& buffer, std::string_view folder,
                    const std::vector<std::string>& names);

// The first string of the buffer: for a single selection, the full path.
std::string SelectionPathName(const SelectionBuffer& buffer);

// The position of the first path: the start of the buffer, or null when the
// buffer holds nothing.
POSITION SelectionStart(const SelectionBuffer& buffer);

// The full path at `position`; moves `position` to the next file, or sets it
// to null after the last one. Never reads outside the buffer.
std::string NextSelectedPath(const SelectionBuffer& buffer, POSITION& position);

// The files of one selection: the one folder they lie in and their names, in
// the order given.
struct FolderAndNames {
    std::string folder;
    std::vector<std::string> names;
};

// Whether two folders, written differently, are the same folder.
using SameFolder = std::function<bool(const std::string& first, const std::string& second)>;

// Splits `paths` into their folder and names. Repeated slashes and "."
// segments are dropped first; ".." is kept, since where it leads depends on
// links that no rule over the text can see. A path whose folder is written
// otherwise than the first path's is taken when `sameFolder` says it is that
// folder (as the system resolves both); its name then joins the first
// path's folder, as written. Nothing when the paths do not all lie in one
// folder, or when there are none.
std::optional<FolderAndNames> SplitIntoOneFolder(const std::vector<std::string>& paths,
                                                 const SameFolder& sameFolder = {});

// `folder` and `name` joined with one '/', or none when the folder already
// ends in one (a file in the root folder).
std::string JoinFolderAndName(std::string_view folder, std::string_view name);

// The names in a file dialog's name box, as the user typed them or the dialog
// wrote them. Several names stand each between double quotes, separated by
// blanks: "a.grb" "b.grb". A name may itself hold a double quote; a quote
// closes a name only where a blank and the next quote, or the end of the
// text, follow it. A text that is not such a list (it does not start with a
// quote, or a quote is left open) is one name, taken whole, quotes included.
// With `single`, the text is always one name, taken whole.
std::vector<std::string> SplitTypedNames(std::string_view text, bool single);
