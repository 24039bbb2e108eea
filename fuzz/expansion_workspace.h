// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the expansion fuzzers share: the private folder in which each input is
// expanded, and the checks made of every expansion there.

// What a decode of an input in memory, independent of the expander, says of
// it: it expands completely, it must fail, or it is passed over (it expands
// too far or asks for too much memory to tell anything new).
enum class Verdict { complete, failed, skipped };

// A private folder for the files of one fuzzing process, in memory when the
// system offers a memory file system, removed with its files when the object
// goes away. A failed check stops the process with a message that begins with
// the fuzzer's name.
class ExpansionWorkspace {
public:
    // `fuzzer` names the fuzzer in messages; the source is expanded from the
    // file `sourceName` in the folder to the file "run.grb" beside it.
    ExpansionWorkspace(const char* fuzzer, const std::string& sourceName);
    ~ExpansionWorkspace();
    ExpansionWorkspace(const ExpansionWorkspace&) = delete;
    ExpansionWorkspace& operator=(const ExpansionWorkspace&) = delete;

    const std::string& Source() const { return m_source; }
    const std::string& Target() const { return m_target; }

    // Writes the input as the source.
    void WriteSource(const std::uint8_t* data, std::size_t size) const;
    // Puts a file at the target path that a failed expansion must leave as
    // it is, and notes the lowest free descriptor, which the expansion must
    // leave free. It is noted before each expansion rather than once: between
    // inputs the fuzzing engine may open descriptors of its own (the
    // sanitizer's symbolizer keeps pipes to its process once it has named a
    // new function).
    void WriteEarlierTarget();

    // Checks an expansion of the source written by WriteSource onto the
    // target written by WriteEarlierTarget, which returned `result`: with a
    // complete `verdict`, a success that wrote `expected`; otherwise a
    // failure that left the earlier target. Either way the source is
    // unchanged, no temporary file is left and no descriptor leaked.
    void CheckExpansion(Verdict verdict, int result, const std::string& expected,
                        const std::uint8_t* data, std::size_t size) const;

private:
    void Require(bool condition, const char* what) const;
    void WriteWhole(const std::string& path, const void* bytes, std::size_t size) const;
    std::string ReadWhole(const std::string& path) const;
    int EntriesInFolder() const;

    const char* m_fuzzer;
    std::string m_folder, m_source, m_target;
    int m_freeDescriptor = -1;
};
