// SPDX-License-Identifier: MIT
#pragma once

#include "engine/destination.h"
#include "engine/join_report.h"
#include "engine/message_fingerprints.h"
#include "engine/run_observer.h"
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
// A file that cannot be opened is reported in a message box ("Could not open
// output GRIB file %s." or "Cound not open input GRIB file %s.") and Append
// returns false, `findings` untouched. A failure while positioning, reading,
// writing or closing raises CFileException; both files are closed on the
// way out.
//
// `observer` (may be null) is told of every chunk read, and of the bytes not
// read at all, and asked after each whether to stop; a stop raises
// CRunStopped.
bool Append(CString source, CString destination, RunObserver* observer = nullptr,
            SourceFindings* findings = nullptr, MessageFingerprints* fingerprints = nullptr);

// The same, within a combine run: the source goes to the end of the file the
// run holds open for its destination, which the source reaches only when
// something of it is kept. When the run has no destination file, the source is reported as
// if the destination could not be opened.
bool Append(CString source, DestinationFile& destination, RunObserver* observer = nullptr,
            SourceFindings* findings = nullptr, MessageFingerprints* fingerprints = nullptr);
