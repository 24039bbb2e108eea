// SPDX-License-Identifier: MIT
#include "engine/run/run_guards.h"

#include "engine/run/file_identity.h"
#include "platform/core/exceptions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

[[noreturn]] void Refuse(RunObserver& observer, const RunRefusal& refusal) {
    observer.RunRefused(refusal);
    throw CUserException();
}

// The run's files as the system tells them apart, so that each copy is
// looked up rather than compared with every file: the sources, and the
// copies of the sources before the one being looked at. Files the system
// could not examine are compared one by one, by name.
class RunFiles {
public:
    explicit RunFiles(const std::vector<Source>& inputs) : m_inputs(inputs) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (const auto key = inputs[i].identity.KeyOf())
                m_sources.emplace(*key, i); // the first source with the key stays
            else if (!inputs[i].identity.Examined())
                m_unexaminedSources.push_back(i);
        }
    }

    // The file the copy of source `index` would replace: a source, or the
    // copy of an earlier source that is another file; empty when none. The
    // copies of the sources before `index` must have been added.
    std::optional<CString> ReplacedByCopyOf(std::size_t index) const {
        const Source& writer = m_inputs[index];
        if (const auto source = FirstSource(*writer.copyIdentity))
            return m_inputs[*source].picked;
        for (const std::size_t i : EarlierCopies(*writer.copyIdentity))
            if (!writer.identity.SameFileAs(m_inputs[i].identity))
                return m_inputs[i].appended;
        return std::nullopt;
    }

    void AddCopyOf(std::size_t index) {
        const FileIdentity& copy = *m_inputs[index].copyIdentity;
        if (const auto key = copy.KeyOf())
            m_copies[*key].push_back(index);
        else if (!copy.Examined())
            m_unexaminedCopies.push_back(index);
    }

private:
    std::optional<std::size_t> FirstSource(const FileIdentity& copy) const {
        std::optional<std::size_t> first;
        const auto consider = [&first](std::size_t i) {
            if (!first || i < *first)
                first = i;
        };
        if (!copy.Examined()) {
            for (std::size_t i = 0; i < m_inputs.size() && !first; ++i)
                if (copy.SameFileAs(m_inputs[i].identity))
                    consider(i);
            return first;
        }
        if (const auto key = copy.KeyOf(); key && m_sources.count(*key))
            consider(m_sources.at(*key));
        for (const std::size_t i : m_unexaminedSources)
            if (copy.SameFileAs(m_inputs[i].identity)) {
                consider(i);
                break;
            }
        return first;
    }

    // The earlier copies that are the same file as `copy`, in list order.
    std::vector<std::size_t> EarlierCopies(const FileIdentity& copy) const {
        std::vector<std::size_t> same;
        const auto check = [&](std::size_t i) {
            if (copy.SameFileAs(*m_inputs[i].copyIdentity))
                same.push_back(i);
        };
        if (!copy.Examined()) {
            for (const auto& [key, indices] : m_copies)
                for (const std::size_t i : indices)
                    check(i);
        } else if (const auto key = copy.KeyOf(); key && m_copies.count(*key)) {
            same = m_copies.at(*key);
        }
        for (const std::size_t i : m_unexaminedCopies)
            check(i);
        std::sort(same.begin(), same.end());
        return same;
    }

    const std::vector<Source>& m_inputs;
    std::map<FileIdentity::Key, std::size_t> m_sources;
    std::vector<std::size_t> m_unexaminedSources;
    std::map<FileIdentity::Key, std::vector<std::size_t>> m_copies;
    std::vector<std::size_t> m_unexaminedCopies;
};

} // namespace

void RefuseDestinationAmongSources(const std::vector<Source>& sources, const CString& destination,
                                   RunObserver& observer) {
    const FileIdentity output(destination);
    for (const Source& source : sources) {
        const bool clash = output.SameFileAs(source.identity) ||
                           (source.copyIdentity && output.SameFileAs(*source.copyIdentity));
        if (clash)
            Refuse(observer, {RunRefusal::Kind::destinationAmongSources, destination, {}});
    }
}

void RefuseCopiesOverSources(const std::vector<Source>& sources, RunObserver& observer) {
    RunFiles files(sources);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].copyIdentity)
            continue;
        if (const std::optional<CString> replaced = files.ReplacedByCopyOf(i))
            Refuse(observer, {RunRefusal::Kind::copyWouldReplace, sources[i].picked, *replaced});
        files.AddCopyOf(i);
    }
}
