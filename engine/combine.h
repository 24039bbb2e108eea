// SPDX-License-Identifier: MIT
#pragma once

#include "engine/join_report.h"
#include "engine/run_observer.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"

// Builds `destination` from `sources`, in list order: the old destination is
// deleted, each compressed source is expanded into a plain file beside it,
// and every source that holds GRIB, whatever its name, is appended byte for
// byte, but for a last message cut short (see Append).
//
// Before any file is touched, every file the run will write is compared with
// the sources and with each other (run_guards.h): a destination that is also
// a source, or an expanded copy that would replace a source or another
// source's copy, is reported and raises CUserException. So is a destination
// that cannot be replaced (another run's, or held open elsewhere). From then
// on the destination is this run's: it is held locked until the run ends, so
// another run on it is refused. A source or an expansion that fails is
// reported and skipped. A file error during an append raises CFileException
// and ends the run; what was appended stays.
//
// `observer` (may be null) follows the run and may stop it: a stop raises
// CRunStopped, after the destination the run began has been removed (only
// when what stands at its path is still the run's own file); expanded copies
// already complete stay, as after any run.
//
// `report` (may be null) receives, when the run returns normally, what it
// found in the sources that no message box told, and the totals joined.
void Combine(const CStringArray& sources, const CString& destination,
             RunObserver* observer = nullptr, JoinReport* report = nullptr);
