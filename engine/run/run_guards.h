// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"
#include "engine/run/source.h"
#include "platform/core/cstring.h"

#include <vector>

// Guards that run before a combine run touches any file: every path the run
// will write (the destination, and the plain copy each compressed source
// expands to) is compared with every source and with each other, by the
// identity of the file it names (file_identity.h), examined once when the
// sources were decided (source.h), so a link, a hard link or
// a bind mount is recognised. When the run must not go on, each guard
// tells `observer` why (RunRefusal) and raises CUserException.

// Refuses a destination that is one of the sources, or the file a compressed
// source expands to: the run would otherwise replace its own input.
void RefuseDestinationAmongSources(const std::vector<Source>& sources, const CString& destination,
                                   RunObserver& observer);

// Refuses a run in which the plain copy of a compressed source would replace
// a source ("run.grb.bz2" beside "run.grb", "x.grb.bz2.gz" beside
// "x.grb.bz2"), or the copy of another compressed source ("a.grb.bz2" and
// "a.grb.gz"): the expansion would destroy data the run is about to read, or
// has read. A source listed twice expands to the same copy twice, which
// replaces nothing but itself.
void RefuseCopiesOverSources(const std::vector<Source>& sources, RunObserver& observer);
