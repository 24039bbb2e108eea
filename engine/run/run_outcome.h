// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

// What happened to a source, and why a run was refused, as values: the
// engine tells them to the run's observer (run_observer.h) and never words
// them for people; the words are the front end's (ui/texts/user_texts.h).
//
// The engine's error convention, layer by layer:
//   - What happened to one source (it could not be opened, not expanded)
//     is a SourceOutcome told to the observer; the run goes on with the next
//     source.
//   - What ends the run is an exception: CUserException after a RunRefusal
//     was told (the run must not go on; the user was told why), CRunStopped
//     when the observer asked for a stop, CFileException for a file error,
//     std::bad_alloc (reported as CMemoryException is) when memory runs out.
//   - Below the run, a step that can fail for one source returns what
//     happened as a value of its own (AppendResult, the expander's 1 or 0),
//     never a message.

// How a source's turn in the run ended.
struct SourceOutcome {
    enum class Kind {
        read,                 // opened and read; what it held, GRIB or not, is in the report
        notOpened,            // the file the append reads could not be opened
        destinationNotOpened, // the run has no destination file to append to
        notExpanded,          // a compressed source that did not expand whole
    };
    Kind kind = Kind::read;
    // The file the outcome is about: the source as picked, the file the
    // append reads, or the destination.
    CString path;
};

// Why the run must not go on. Told before CUserException is raised, and
// while the run still holds what it had begun, as a message box that the
// run waits for would be.
struct RunRefusal {
    enum class Kind {
        destinationAmongSources, // `path`: the destination
        copyWouldReplace,        // `path`: the compressed source; `other`: what its copy replaces
        destinationNotReplaced,  // `path`: the destination
    };
    Kind kind = Kind::destinationNotReplaced;
    CString path;
    CString other;
};
