// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_outcome.h"
#include "platform/core/cstring.h"
#include "platform/core/exceptions.h"

#include <cstddef>
#include <cstdint>

// What a combine run tells whoever watches it, and how it is asked to stop.
//
// The run calls an observer only on the thread that runs it, never on a
// worker, so an observer needs no lock against the run itself; it needs one
// (or atomics) only for what it shares with another thread, such as the
// window that shows the progress.
//
// What happens to each source, and a refusal of the run, reach the observer
// as values (run_outcome.h); the run waits until the observer returns, so an
// observer that asks the user does so at the moment it happened.
class RunObserver {
public:
    enum class Step { expanding, appending };

    virtual ~RunObserver() = default;

    // The run begins: `sourceCount` sources holding `totalBytes` bytes to read
    // (a compressed source counted by its compressed size).
    virtual void RunStarted(std::size_t sourceCount, std::uint64_t totalBytes) = 0;
    // Source `index` (from 0) enters `step`. A compressed source's expansion is
    // followed by its append, with the same index, only when it succeeded.
    virtual void StepStarted(std::size_t index, const CString& source, Step step) = 0;
    // `bytes` more of the total have been read. The sum over a whole run never
    // exceeds the total given to RunStarted.
    virtual void BytesDone(std::uint64_t bytes) = 0;
    // Asked at every chunk and every decoded piece; true ends the run.
    virtual bool StopRequested() = 0;
    // Source `outcome.path`'s turn has ended as `outcome` tells. Told for
    // each source the run reached, in list order, before the next one begins.
    virtual void SourceDone(const SourceOutcome& outcome) = 0;
    // The run must not go on; CUserException follows once this returns.
    virtual void RunRefused(const RunRefusal& refusal) = 0;

    // What an estimate of the time left needs beyond the total; each is
    // ignored unless overridden. The work ahead by kind, told once before
    // RunStarted: the compressed sizes of the sources to expand and the sizes
    // of the plain sources to append.
    virtual void WorkAhead(std::uint64_t /*compressedBytes*/, std::uint64_t /*plainBytes*/) {}
    // The expansion under way wrote `bytes` more of its plain copy: every
    // byte of the copy is told, whatever the form.
    virtual void BytesExpanded(std::uint64_t /*bytes*/) {}
    // `bytes` more of an expanded copy were appended. An expanded copy was
    // counted in the total by its compressed size as it was expanded, so
    // these bytes are not part of it: an observer that counts the copy's
    // append adds the copy's size, told as it was written, to its own total.
    virtual void CopyBytesAppended(std::uint64_t /*bytes*/) {}
};

// Raised when the observer asked the run to stop. The user asked for it, so,
// like every CUserException, it is reported by nothing; it unwinds through the
// ordinary error paths, which close files and remove temporary files.
class CRunStopped : public CUserException {};

// Tells `observer` (may be null) that `bytes` more were read, then raises
// CRunStopped when it asks the run to stop.
inline void ReportProgress(RunObserver* observer, std::uint64_t bytes) {
    if (observer == nullptr)
        return;
    if (bytes > 0)
        observer->BytesDone(bytes);
    if (observer->StopRequested())
        throw CRunStopped();
}
