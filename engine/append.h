// SPDX-License-Identifier: MIT
#pragma once

#include "engine/destination.h"
#include "engine/run_observer.h"
#include "platform/core/cstring.h"

// Appends the file at `source` to the end of `destination`, byte for byte, in
// 32768-byte chunks, when the source's path names a GRIB file (IsGribName);
// any other path is skipped without a word. A missing destination is created.
//
// A file that cannot be opened is reported in a message box ("Could not open
// output GRIB file %s." or "Cound not open input GRIB file %s.") and Append
// returns normally. A failure while positioning, reading, writing or closing
// raises CFileException; both files are closed on the way out.
//
// `observer` (may be null) is told of every chunk read and asked after each
// whether to stop; a stop raises CRunStopped.
void Append(CString source, CString destination, RunObserver* observer = nullptr);

// The same, within a combine run: the source goes to the end of the file the
// run holds open for its destination. When the run has no destination file,
// the source is reported as if the destination could not be opened.
void Append(CString source, DestinationFile& destination, RunObserver* observer = nullptr);
