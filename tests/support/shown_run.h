// SPDX-License-Identifier: MIT
#pragma once

#include "engine/grib/join_report.h"
#include "engine/run/append.h"
#include "engine/run/combine.h"
#include "platform/core/cstring.h"
#include "platform/core/cstring_array.h"

// Runs whose outcomes and refusals are shown in message boxes with the
// program's own texts (MessageBoxObserver), as the dialog shows them, so a
// MessageRecorder records what a user would see.

// Combine, followed by a MessageBoxObserver.
void CombineShown(const CStringArray& sources, const CString& destination,
                  JoinReport* report = nullptr);

// Append of `source` onto `destination`, its outcome shown; returns whether
// the source was read.
bool AppendShown(const CString& source, const CString& destination,
                 SourceFindings* findings = nullptr);
