// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cfile.h"
#include "platform/core/cstring.h"

// The destination of one run, which belongs to that run from the moment the
// run replaces it until the run ends. Whatever stood at the path is replaced
// by a new, empty file that the run holds open with the exclusive lock every
// file of this program takes, and every append writes through that one open
// file: another run on the same destination, or any program that takes the
// lock, sees it in use and is refused, instead of deleting or writing it.
class DestinationFile {
public:
    // Replaces a regular file or a symbolic link (the link itself) at `path`.
    // Refuses, with "Could not replace output GRIB file %s." and
    // CUserException, touching nothing, when the path holds anything else (a
    // folder, a device, a pipe, a socket), a file held elsewhere, a file that
    // cannot be examined or replaced, or a file placed there meanwhile by
    // another run. When nothing stands at the path and no file can be made
    // there (an empty path, no such folder, a name too long), the run goes on
    // without one: Output() is null, and each append says the destination
    // cannot be opened.
    explicit DestinationFile(CString path);
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    // Closes the file quietly, as after a file error: it keeps what was
    // appended, and goes when no append ever reached it.
    ~DestinationFile();

    const CString& Path() const { return m_path; }
    // Whether the run has a destination file, without making it part of the
    // run's result.
    bool IsOpen() const { return m_file.IsOpen(); }
    // Positions the open file at its end for the next append, without making
    // it part of the run's result: the source may yet turn out to hold no
    // GRIB. Raises CFileException when the system reports a failure.
    void SeekToEnd() { m_file.SeekToEnd(); }
    // The open file for an append, which from then on is part of the run's
    // result; null when the run has no destination file.
    CFile* Output();

    // The run is complete: closes the file, raising CFileException when the
    // system reports a failure, and removes it when no append reached it, as
    // a run whose sources were all skipped leaves no destination.
    void Close();
    // The run was stopped: removes the file, but only when what stands at the
    // path is still the file this run made, never a file put there since.
    void Remove();

private:
    void RemoveIfStillOurs();

    CString m_path;
    CFile m_file;
    bool m_used = false;
};
