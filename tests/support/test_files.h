// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes away. Every test keeps its files in one.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The full path of `name` inside the folder, as a string.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// `size` bytes of a repeating, position-dependent pattern, so a dropped,
// doubled or shifted chunk changes the content.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// One GRIB message of exactly `size` bytes: "GRIB", its length, its edition
// (2 needs at least 20 bytes, 1 at least 12 and less than 8 MiB), a body of
// PatternBytes(…, seed) and "7777".
std::string GribMessage(std::size_t size, unsigned seed = 1, int edition = 2);

// One edition-2 GRIB message around `body`: its 16-octet head, the body and
// "7777"; GribText("A") is a small message that shows what it holds.
std::string GribAround(const std::string& body);
inline std::string GribText(const std::string& text) {
    return GribAround(text);
}

// One bzip2 stream holding `plain`, made with libbzip2.
std::string Bz2Compress(const std::string& plain, int blockSize = 9);

// A bzip2 stream of one block marked randomised, as bzip2 0.9.0 wrote some:
// `plain` (at most 90,000 bytes) compressed at block size 1, the block's
// randomised bit set and its CRC and the stream's made to match what libbzip2
// then expands it to, which is `expanded`.
struct RandomisedStream {
    std::string compressed;
    std::string expanded;
};
RandomisedStream Bz2Randomised(const std::string& plain);
