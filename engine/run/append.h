// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"
#include "engine/grib/message_fingerprints.h"
#include "engine/run/destination.h"
#include "engine/run/run_observer.h"
#include "platform/core/cstring.h"

// Appends the file at `source` to the end of `destination`, byte for byte, in
// 32768-byte chunks, when the file holds GRIB: when a message of edition 1
// or 2 begins within its first 64 KiB, whatever its name. A file that holds
// no GRIB is not joined. Of a GRIB file everything is joined but a last
// message that runs past the end of the file (a download cut short): it is
// left out from its "GRIB" to the end. A missing destination is created.
//
// The messages are hashed as they pass (MessageHasher); the data is read once.
//
// `findings` (may be null) receives what the file held: whether it was
// joined, its messages and bytes, the cut-short part, damaged messages, and
// the messages already in `fingerprints` (the run's, may be null: then only
// repeats within this file count), to which the file's messages are added.
//
// A file that cannot be opened is told in the result, `findings` untouched,
// and the caller tells whoever needs to know (run_outcome.h). A failure while
// positioning, reading, writing or closing raises CFileException; both files
// are closed on the way out.
//
// `observer` (may be null) is told of every chunk read, and of the bytes not
// read at all, and asked after each whether to stop; a stop raises
// CRunStopped.
enum class AppendResult {
    appended,             // the source was read; `findings` tells what it held
    sourceNotOpened,      // the source could not be opened
    destinationNotOpened, // the destination could not be opened
};
AppendResult Append(CString source, CString destination, RunObserver* observer = nullptr,
                    SourceFindings* findings = nullptr,
                    MessageFingerprints* fingerprints = nullptr);

// The outcome an append's `result` makes of a source's turn: `source` is the
// file the append read (named when it could not be opened), `picked` the
// source as picked (named when it was read) and `destination` the file
// appended to.
SourceOutcome OutcomeOf(AppendResult result, const CString& source, const CString& picked,
                        const CString& destination);

// The same, within a combine run: the source goes to the end of the file the
// run holds open for its destination, which the source reaches only when
// something of it is kept. When the run has no destination file, the result
// is destinationNotOpened.
AppendResult Append(CString source, DestinationFile& destination, RunObserver* observer = nullptr,
                    SourceFindings* findings = nullptr,
                    MessageFingerprints* fingerprints = nullptr);
