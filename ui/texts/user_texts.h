// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"
#include "engine/run/run_outcome.h"
#include "platform/core/cstring.h"

#include <cstddef>

// Every text the program shows in a message box, each written once here, for
// the dialog and the benchmark's driver alike. No Qt: the driver links it too.

// What the user is told of a source's outcome; empty when there is nothing to
// tell (the source was read: the report tells what it held).
CString OutcomeText(const SourceOutcome& outcome);
// Why the run was refused.
CString RefusalText(const RunRefusal& refusal);

// A picked file that cannot be opened, at the pick or in the run.
CString SourceNotOpenedText(const CString& path);
// A picked path that names no file to join.
CString FolderNotFileText(const CString& path);
CString NotRegularFileText(const CString& path);
// The line after the refusals a message names: how many more there are.
CString MoreRefusedText(std::size_t more);
// The Combine button without sources, or without a destination.
CString ChooseSourcesFirstText();
CString ChooseDestinationFirstText();
// Asked before a run replaces a file the user did not agree to replace.
CString ReplaceDestinationQuestion(const CString& path);
// More than one file dropped on the destination box.
CString DropOneDestinationText();
// F1 found no help page, or nothing on the desktop could open it.
CString HelpFailureText();

// A run's observer that shows each outcome and refusal that has a text in a
// message box (AfxMessageBox) on the run's own thread, and waits for it: for
// a run with no window of its own (the benchmark's driver, the tests). It
// never asks the run to stop.
class MessageBoxObserver : public RunObserver {
public:
    void RunStarted(std::size_t, std::uint64_t) override {}
    void StepStarted(std::size_t, const CString&, Step) override {}
    void BytesDone(std::uint64_t) override {}
    bool StopRequested() override { return false; }
    void SourceDone(const SourceOutcome& outcome) override;
    void RunRefused(const RunRefusal& refusal) override;
};
