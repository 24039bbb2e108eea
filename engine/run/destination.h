// SPDX-License-Identifier: MIT
#pragma once

#include "engine/expansion/expansion_file.h"
#include "engine/run/run_observer.h"
#include "platform/core/cfile.h"
#include "platform/core/cstring.h"

#include <optional>
#include <string>
#include <sys/types.h>

// The destination of one run. The run's result is built in a new file
// without a name (PendingFile) in the folder of the file it replaces, and is
// put in place in one step only when the run has succeeded (Commit): until
// then the old destination stays byte for byte, so a run that is stopped,
// fails, runs out of memory or joins nothing leaves it as it was.
//
// A destination that is a symbolic link, or a chain of them, is written as
// `cat > link` writes: the file at the end of the links is replaced, and the
// links stay.
//
// From the moment the run begins until it ends, the file at the destination
// path is held with the exclusive lock every file of this program takes:
// the old destination, or, where there was none, an empty file put there in
// its place (removed again unless the result replaces it). Another run on the
// same destination, an expansion onto it, or any program that takes the lock
// sees it in use and is refused, instead of replacing it.
class DestinationFile {
public:
    // Refuses, telling `observer` (RunRefusal::destinationNotReplaced) and
    // raising CUserException, touching nothing, when the path (at the end of its
    // links) holds anything but a regular file (a folder, a device, a pipe,
    // a socket), a file held elsewhere, a file whose replacement cannot be
    // made in its folder, a link that cannot be read, or a path the system
    // cannot examine; or when a file was put at the path meanwhile by another
    // run. When nothing stands at the path and no file can be made there (an
    // empty path, no such folder, a name too long, links that never end), the
    // run goes on without one: Output() is null, and each append says the
    // destination cannot be opened.
    DestinationFile(CString path, RunObserver& observer);
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    // Unless the result was put in place, drops it quietly, and removes the
    // empty file the run put at the path where there was none (only while it
    // is still the run's own: a file put there since stays).
    ~DestinationFile();

    const CString& Path() const { return m_path; }
    // Whether the run has a destination file, without making it part of the
    // run's result.
    bool IsOpen() const { return m_file.IsOpen(); }
    // Positions the new file at its end for the next append, without making
    // it part of the run's result: the source may yet turn out to hold no
    // GRIB. Raises CFileException when the system reports a failure.
    void SeekToEnd() { m_file.SeekToEnd(); }
    // The new file for an append, which from then on is part of the run's
    // result; null when the run has no destination file.
    CFile* Output();

    // The run is complete. When an append reached the new file, flushes it
    // to disk (fdatasync) and puts it in place of the file at the path in
    // one rename: a flush or close that fails raises CFileException, and a
    // result that cannot be put in place (the path holds another file than
    // the one the run held, or the rename fails) is refused as the
    // constructor refuses; either way the old
    // destination stays. When no append reached it, nothing changes: the old
    // destination stays as it was, and where there was none there is none.
    void Commit();

private:
    void HoldEmptyFileInPlace();
    bool StillHeldAtPath() const;
    void DropPlaceholder();

    CString m_path;       // as the caller named it, for messages
    std::string m_target; // the file written: the end of the path's links
    RunObserver& m_observer;
    // The lock on the old destination, or the empty file put in its place.
    std::optional<ReplacedFileLock> m_oldLock;
    std::optional<PendingFile> m_placeholder;
    // Which file the run holds at the path, to tell it from one put there
    // since.
    dev_t m_heldDevice = 0;
    ino_t m_heldInode = 0;
    std::optional<PendingFile> m_result;
    CFile m_file; // the result, attached to m_result's descriptor
    bool m_used = false;
    bool m_committed = false;
};
