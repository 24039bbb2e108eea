// SPDX-License-Identifier: MIT
#include "tests/support/shown_run.h"

#include "ui/texts/user_texts.h"

void CombineShown(const CStringArray& sources, const CString& destination, JoinReport* report) {
    MessageBoxObserver shown;
    // The observer turns the run's outcome and refusals into message boxes with the program's
    // texts.
    Combine(sources, destination, &shown, report);
}

bool AppendShown(const CString& source, const CString& destination, SourceFindings* findings) {
    // No observer is given to Append itself, so its outcome is shown exactly once, by the observer
    // below. `source` serves for both source names.
    const AppendResult result = Append(source, destination, nullptr, findings);
    MessageBoxObserver().SourceDone(OutcomeOf(result, source, source, destination));
    return result == AppendResult::appended;
}
