// SPDX-License-Identifier: MIT
#include "ui/texts/user_texts.h"

#include "platform/core/message_box.h"

namespace {

// The format must hold exactly one %s, which takes the path's C string.
CString Formatted(const char* format, const CString& path) {
    CString text;
    text.Format(format, path.GetString());
    return text;
}

} // namespace

CString SourceNotOpenedText(const CString& path) {
    // "Cound" is kept as users have always seen it and search for it.
    return Formatted("Cound not open input GRIB file %s.", path);
}

// A source that was read gives an empty text, which SourceDone takes as nothing to show.
CString OutcomeText(const SourceOutcome& outcome) {
    switch (outcome.kind) {
    case SourceOutcome::Kind::read:
        return {};
    case SourceOutcome::Kind::notOpened:
        return SourceNotOpenedText(outcome.path);
    case SourceOutcome::Kind::destinationNotOpened:
        return Formatted("Could not open output GRIB file %s.", outcome.path);
    case SourceOutcome::Kind::notExpanded:
        return Formatted("Could not expand compressed GRIB file %s.", outcome.path);
    }
    // Reached only by a kind outside the listed ones; it too gives an empty text.
    return {};
}

CString RefusalText(const RunRefusal& refusal) {
    switch (refusal.kind) {
    case RunRefusal::Kind::destinationAmongSources:
        return Formatted("The output GRIB file %s is also one of the sources.", refusal.path);
    // Names two paths, the source's first and the file it would replace second.
    case RunRefusal::Kind::copyWouldReplace: {
        CString text;
        text.Format("The plain copy of %s would replace %s.", refusal.path.GetString(),
                    refusal.other.GetString());
        return text;
    }
    // Breaks out to the last return, the same text any unlisted kind gets.
    case RunRefusal::Kind::destinationNotReplaced:
        break;
    }
    return Formatted("Could not replace output GRIB file %s.", refusal.path);
}

CString FolderNotFileText(const CString& path) {
    return Formatted("%s is a folder, not a file.", path);
}

CString NotRegularFileText(const CString& path) {
    return Formatted("%s is not a regular file.", path);
}

CString MoreRefusedText(std::size_t more) {
    CString text;
    // %zu matches std::size_t: 3 gives "And 3 more files that cannot be joined."
    text.Format("And %zu more files that cannot be joined.", more);
    return text;
}

CString ChooseSourcesFirstText() {
    return "Choose the files to join first.";
}

CString ChooseDestinationFirstText() {
    return "Choose a destination file first.";
}

CString ReplaceDestinationQuestion(const CString& path) {
    // The \n puts the question on a line of its own below the path.
    return Formatted("%s already exists.\nDo you want to replace it?", path);
}

CString DropOneDestinationText() {
    return "Drop one file only on the destination box.";
}

CString HelpFailureText() {
    return "Failed to launch help.";
}

// The message box is shown on the run's thread and holds the run until it is closed; an empty text
// shows nothing.
void MessageBoxObserver::SourceDone(const SourceOutcome& outcome) {
    if (const CString text = OutcomeText(outcome); !text.IsEmpty())
        AfxMessageBox(text, MB_OK, 0);
}

// Shown for every refusal, since each kind has a non-empty text.
void MessageBoxObserver::RunRefused(const RunRefusal& refusal) {
    AfxMessageBox(RefusalText(refusal), MB_OK, 0);
}
