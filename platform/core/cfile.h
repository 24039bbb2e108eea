// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"
#include "platform/core/exceptions.h"

#include <cstddef>
#include <cstdint>

// A file opened for exclusive use. Every open takes an exclusive advisory lock
// (flock), so a second open of a file that is held, in this process or by
// another program that locks, fails like a sharing violation: a file can never
// be read while this program is writing it.
//
// Open reports refusal through its result; every later operation raises
// CFileException on failure, so callers see either success or an exception.
class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    // Closes a file that is still open, quietly: a destructor cannot raise,
    // and a caller that cares about close errors calls Close() itself.
    virtual ~CFile();

    // Opens `path`. modeCreate creates a missing file (and, without
    // modeNoTruncate, empties an existing one). Returns false when the system
    // refuses or the file is held; `error`, when given, then holds why. A
    // file opened only for reading must be a regular file (reached directly
    // or through links): anything else is refused without waiting.
    bool Open(const CString& path, unsigned flags, CFileException* error = nullptr);

    // Takes over `fd`, a file already opened and locked as Open would have,
    // with `fullPath` (see FullPathName) as its name in reports. The object
    // must hold no open file. Raises nothing.
    void Attach(int fd, CString fullPath) noexcept;

    // Gives up the open file without closing it, so that whoever attached
    // it closes it; returns its descriptor, -1 when none was open.
    int Detach() noexcept;

    // Moves to the end of the file and returns the new position (64-bit).
    std::uint64_t SeekToEnd();
    // Reads up to `count` bytes; fewer only at the end of the file, 0 there.
    unsigned Read(void* buffer, unsigned count);
    // Reads up to `count` bytes at `offset` without moving the position;
    // fewer only at the end of the file. Raises like Read.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    // Writes all `count` bytes, or raises (diskFull when the system accepts
    // no more bytes without naming an error).
    void Write(const void* buffer, unsigned count);
    // Cuts the file to `length` bytes (64-bit); the position does not move.
    void SetLength(std::uint64_t length);
    // Closes the file; raises when the system reports a failure.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    // The system's descriptor of the open file, -1 when none is open.
    int GetHandle() const { return m_fd; }

    // The file's length when a file opened only for reading was opened; 0
    // for a file opened for writing.
    std::uint64_t GetLength() const { return m_length; }
    // The full path recorded at Open, used to name the file in reports.
    const CString& GetFilePath() const { return m_strFileName; }

private:
    int m_fd = -1;
    std::uint64_t m_length = 0;
    CString m_strFileName;
};

// 0 when `fd` is a regular file; otherwise why it cannot be read as one
// (EISDIR for a folder, ENXIO for anything else, or why fstat failed). A
// folder, a device, a pipe or a socket has no fixed content to read to an
// end, so whatever reads sources refuses it like a file that cannot be opened.
// `length`, when given, receives the file's length.
int RegularFileOrError(int fd, std::uint64_t* length = nullptr);

// The absolute, lexically normalised form of `path` (relative to the current
// folder); symbolic links are not resolved.
CString FullPathName(const CString& path);
