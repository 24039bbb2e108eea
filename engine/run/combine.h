// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"
#include "engine/run/run_observer.h"
#include "engine/run/source.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"

#include <vector>

// Builds `destination` from `sources`, in list order: each compressed source
// is expanded into a plain file beside it, and every source that holds GRIB,
// whatever its name, is appended byte for byte, but for a last message cut
// short (see Append). The result is built in a new file and takes the place
// of the old destination, flushed to disk, only when the run has succeeded
// (DestinationFile): until then the old destination stays byte for byte.
//
// Before any file is touched, every file the run will write is compared with
// the sources and with each other (run_guards.h): a destination that is also
// a source, or an expanded copy that would replace a source or another
// source's copy, is told to the observer (RunRefusal) and raises
// CUserException. So is a destination that cannot be replaced (another
// run's, or held open elsewhere): from the start until the run ends the
// destination is this run's, held locked, so another run on it is refused.
// Each source's turn ends with a SourceOutcome told to the observer: a source
// or an expansion that fails is told and skipped; an expansion onto a file
// another run holds fails. A file error raises CFileException and ends the
// run.
//
// `observer` (may be null: then nothing is told) follows the run and may
// stop it: a stop raises CRunStopped; expanded copies already complete stay,
// as after any run.
//
// `report` (may be null) receives, when the run returns normally, what it
// found in the sources beyond the outcomes told, and the totals joined.
void Combine(const std::vector<Source>& sources, const CString& destination,
             RunObserver* observer = nullptr, JoinReport* report = nullptr);

// The same for the picked paths, each decided (DecideSource) as the run
// begins.
void Combine(const CStringArray& paths, const CString& destination, RunObserver* observer = nullptr,
             JoinReport* report = nullptr);
