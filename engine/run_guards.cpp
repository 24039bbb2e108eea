// SPDX-License-Identifier: MIT
#include "engine/run_guards.h"

#include "engine/file_identity.h"
#include "engine/grib_names.h"
#include "platform/core/exceptions.h"
#include "platform/core/message_box.h"

#include <optional>
#include <vector>

namespace {

[[noreturn]] void Refuse(const CString& message) {
    AfxMessageBox(message, MB_OK, 0);
    throw CUserException();
}

// A source of the run and, for a compressed one, the plain copy it expands
// to, each examined once.
struct Input {
    CString path;
    FileIdentity identity;
    std::optional<CString> copyPath;
    std::optional<FileIdentity> copy;
};

std::vector<Input> Examine(const CStringArray& sources) {
    std::vector<Input> inputs;
    inputs.reserve(sources.GetSize());
    for (const CString& source : sources) {
        Input input{source, FileIdentity(source), std::nullopt, std::nullopt};
        if (IsCompressedName(source)) {
            input.copyPath = ExpandedPathFor(source);
            input.copy.emplace(*input.copyPath);
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// The file the copy of `inputs[index]` would replace among the run's other
// files: a source, or the copy of another source; empty when none.
std::optional<CString> FileReplacedByCopy(const std::vector<Input>& inputs, std::size_t index) {
    const Input& writer = inputs[index];
    for (const Input& other : inputs)
        if (writer.copy->SameFileAs(other.identity))
            return other.path;
    // The copy of an earlier source, made before this one replaces it.
    for (std::size_t i = 0; i < index; ++i) {
        const Input& other = inputs[i];
        if (other.copy && writer.copy->SameFileAs(*other.copy) &&
            !writer.identity.SameFileAs(other.identity))
            return other.copyPath;
    }
    return std::nullopt;
}

} // namespace

void RefuseDestinationAmongSources(const CStringArray& sources, const CString& destination) {
    const FileIdentity output(destination);
    for (const CString& source : sources) {
        const bool clash =
            output.SameFileAs(FileIdentity(source)) ||
            (IsCompressedName(source) && output.SameFileAs(FileIdentity(ExpandedPathFor(source))));
        if (clash) {
            CString message;
            message.Format("The output GRIB file %s is also one of the sources.",
                           destination.GetString());
            Refuse(message);
        }
    }
}

void RefuseCopiesOverSources(const CStringArray& sources) {
    const std::vector<Input> inputs = Examine(sources);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].copy)
            continue;
        if (const std::optional<CString> replaced = FileReplacedByCopy(inputs, i)) {
            CString message;
            message.Format("The plain copy of %s would replace %s.", inputs[i].path.GetString(),
                           replaced->GetString());
            Refuse(message);
        }
    }
}
