// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The file an expansion is written to, and how bytes reach it. Every call
// goes through the system-call table, on the thread that runs the expansion.

// Writes all `count` bytes to `fd`, retrying interrupted and short writes.
// False when the system refuses or writes nothing.
bool WriteAll(int fd, const char* bytes, std::size_t count);

// Asks the system to start writing each 8 MiB of the expansion to disk as soon
// as it is written, so that the disk works while the decoder does and the
// flush before the rename waits only for the last part. Only a hint: a
// refusal changes nothing, since that flush reports any error.
class WritebackStarter {
public:
    explicit WritebackStarter(int fd) : m_fd(fd) {}
    void Wrote(std::size_t count);

private:
    int m_fd;
    off_t m_written = 0;
    off_t m_started = 0;
};

// A new file beside its final path that disappears unless committed. Created
// with O_EXCL under a random name, so a name planted in the folder by someone
// else is never opened, and with mode 0666 so the umask gives the expanded
// copy the permissions of any new file.
class PendingFile {
public:
    explicit PendingFile(const std::string& finalPath);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Closes the file quietly and removes it unless it was committed.
    ~PendingFile();

    // Negative when the file could not be created.
    int fd() const { return m_fd; }

    // Flushes the file to disk, closes it and renames it onto `finalPath`.
    // A close that reports EINTR has still closed the file, and the data was
    // flushed before it, so it counts as closed.
    bool Commit(const std::string& finalPath);

private:
    static unsigned RandomNumber(unsigned attempt);

    static constexpr int kNeverCreated = -1;
    static constexpr int kClosed = -2;
    int m_fd = kNeverCreated;
    std::string m_path;
    bool m_committed = false;
};
