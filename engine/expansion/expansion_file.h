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

// A new file in the folder of its final path that disappears unless it is put
// in place. Where the file system can make it, the file has no name at all
// until then (O_TMPFILE), so that even a process killed outright or a power
// cut leaves nothing behind. Elsewhere it is created under a hidden random
// name (".NAME.XXXXXXXX.part") with O_EXCL, so a name planted in the folder by
// someone else is never opened. Either way with mode 0666, so the umask gives
// the file the permissions of any new file.
class PendingFile {
public:
    explicit PendingFile(const std::string& finalPath);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Closes the file quietly and removes it unless it was put in place.
    ~PendingFile();

    // Negative when the file could not be created; errno then says why.
    int fd() const { return m_fd; }

    // Flushes the file to disk, closes it and renames it onto `finalPath`.
    // A close that reports EINTR has still closed the file, and the data was
    // flushed before it, so it counts as closed. Where nothing stands at
    // `finalPath`, the file is put there without the flush, once its
    // write-back has been started; should something have appeared there
    // meanwhile, it is left in place: false with EEXIST. A file at `finalPath` that
    // another open file holds locked (another run's destination, or a copy
    // it is reading) is not replaced: false with EWOULDBLOCK, the lock
    // being asked for before anything else is done.
    bool Commit(const std::string& finalPath);

    // Gives a file that has no name its hidden name, so that it can be put
    // in place once closed.
    bool GiveHiddenName();
    // Closes the file, which keeps its hidden name until it is put in place.
    // A close that reports EINTR has still closed the file.
    bool Close();

    // Puts the file at `finalPath` in place of whatever is there, in one
    // rename.
    bool Replace(const std::string& finalPath);
    // Puts the file at `finalPath` only when nothing is there: false with
    // EEXIST when something is, so a file another program placed meanwhile
    // is never replaced. Where the file system keeps no second name for a
    // file (hard links), the file is renamed there instead.
    bool Place(const std::string& finalPath);

private:
    bool CommitWithoutFlush(const std::string& finalPath);
    bool CreateUnnamed();
    void CreateNamed();
    bool RenameOnto(const std::string& finalPath);
    std::string HiddenName(unsigned attempt) const;
    static unsigned RandomNumber(unsigned attempt);

    static constexpr int kNeverCreated = -1;
    static constexpr int kClosed = -2;
    int m_fd = kNeverCreated;
    std::string m_folder;
    std::string m_name;
    // The hidden name while the file has one, removed by the destructor;
    // empty once the file is in place (or has no name).
    std::string m_path;
};

// The lock every file of this program takes (an exclusive flock), taken on
// the regular file that stands at a path about to be replaced and held until
// the object goes, so that no other run claims the file meanwhile. A file
// that another open file holds is in use: replacing it would leave its
// holder writing, or reading, a file nobody can see. A path where nothing
// stands, or anything but a regular file (a link is itself replaced, never
// its target), or a file that cannot be examined or opened to ask, is not
// known to be held.
class ReplacedFileLock {
public:
    // What the caller knows of the path: nothing yet, or that a regular file
    // stood there a moment ago (the lock is then asked for without looking).
    enum class Seen { unexamined, regularFile };
    explicit ReplacedFileLock(const std::string& path, Seen seen = Seen::unexamined);
    ReplacedFileLock(const ReplacedFileLock&) = delete;
    ReplacedFileLock& operator=(const ReplacedFileLock&) = delete;
    ~ReplacedFileLock();

    // Another open file holds the lock.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // Nothing at all stood at the path when it was examined (only known
    // when it was examined here).
    bool NothingStood() const { return m_nothingStood; }
    // The descriptor that holds the lock; -1 when none is held.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_heldElsewhere = false;
    bool m_nothingStood = false;
};
