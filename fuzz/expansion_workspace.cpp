// SPDX-License-Identifier: MIT
#include "fuzz/expansion_workspace.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Written to the target before each expansion, so a failed expansion can be shown to leave it
// untouched.
const std::string kEarlierCopy = "the file at the target path before the expansion";

// The lowest free descriptor: any descriptor the expander leaks moves it.
int LowestFreeDescriptor() {
    // open returns the lowest free descriptor; closing it at once frees that number again for the
    // next comparison.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

} // namespace

ExpansionWorkspace::ExpansionWorkspace(const char* fuzzer, const std::string& sourceName)
    : m_fuzzer(fuzzer) {
    // /dev/shm is used when writable, otherwise P_tmpdir; mkdtemp rewrites the XXXXXX in place,
    // which is why it gets the string's writable buffer.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
    std::string pattern = std::string(base) + "/gribjoin-fuzz-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "cannot make a work folder");
    m_folder = pattern;
    m_source = m_folder + "/" + sourceName;
    // The target name is fixed whatever the source is called.
    m_target = m_folder + "/run.grb";
}

ExpansionWorkspace::~ExpansionWorkspace() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the folder is already gone.
    std::filesystem::remove_all(m_folder, ignored);
}

void ExpansionWorkspace::WriteSource(const std::uint8_t* data, std::size_t size) const {
    WriteWhole(m_source, data, size);
}

void ExpansionWorkspace::WriteEarlierTarget() {
    WriteWhole(m_target, kEarlierCopy.data(), kEarlierCopy.size());
    // Measured after WriteWhole has closed its descriptor, so only a descriptor the expansion
    // leaves open moves it.
    m_freeDescriptor = LowestFreeDescriptor();
}

void ExpansionWorkspace::CheckExpansion(Verdict verdict, int result, const std::string& expected,
                                        const std::uint8_t* data, std::size_t size) const {
    // complete requires result 1 and the decode's bytes; failed requires result 0 and the earlier
    // content, byte for byte.
    if (verdict == Verdict::complete) {
        Require(result == 1, "a complete source was reported as a failure");
        Require(ReadWhole(m_target) == expected, "the expansion differs from the decode");
    } else {
        Require(result == 0, "a failed source was reported as expanded");
        Require(ReadWhole(m_target) == kEarlierCopy, "a failed expansion changed the target");
    }
    Require(ReadWhole(m_source) == std::string(reinterpret_cast<const char*>(data), size),
            "the source changed");
    // 2 means the source and the target alone; any other visible entry or a hidden ".part" file
    // adds to the count.
    Require(EntriesInFolder() == 2, "a temporary file was left behind");
    Require(LowestFreeDescriptor() == m_freeDescriptor, "a descriptor leaked");
}

void ExpansionWorkspace::Require(bool condition, const char* what) const {
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", m_fuzzer, what);
        std::abort();
    }
}

void ExpansionWorkspace::WriteWhole(const std::string& path, const void* bytes,
                                    std::size_t size) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0, "cannot create a file in the work folder");
    // A single write must take every byte; a short write counts as failure.
    Require(write(fd, bytes, size) == static_cast<ssize_t>(size), "cannot write the work folder");
    close(fd);
}

std::string ExpansionWorkspace::ReadWhole(const std::string& path) const {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0, "a file in the work folder is gone");
    char piece[65536];
    // A read error ends the loop just as end of file does.
    for (ssize_t n; (n = read(fd, piece, sizeof piece)) > 0;)
        content.append(piece, static_cast<std::size_t>(n));
    close(fd);
    return content;
}

// The files in the folder, counting the hidden ones that a temporary file of
// the expander could be.
int ExpansionWorkspace::EntriesInFolder() const {
    DIR* dir = opendir(m_folder.c_str());
    Require(dir != nullptr, "the work folder is gone");
    int count = 0;
    // A name counts when it does not begin with a dot, or when it ends with ".part"; "." and ".."
    // count 0.
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.' || std::string(entry->d_name).ends_with(".part");
    closedir(dir);
    return count;
}
