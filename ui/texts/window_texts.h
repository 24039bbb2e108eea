// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/run_observer.h"

#include <cstddef>
#include <string>

// The words of the program's own windows beyond its message boxes and its
// report: the progress window, the report window, the pickers' filters and
// the command line's help. Plain strings: the windows put them into Qt's.

// The progress window. "Joining 3 of 7: ", what stands before a source's name.
std::string JoiningPrefixText(std::size_t index, std::size_t sourceCount);
// "Expanding" or "Appending".
std::string StepWords(RunObserver::Step step);
// The step's line once the user has asked the run to stop.
std::string CancellingText();
// What a screen reader calls the progress bar.
std::string ProgressBarName();
// "About 40 seconds left", "About 3 minutes left", for a whole number of
// seconds (1 to 59) or of minutes.
std::string SecondsLeftText(int seconds);
std::string MinutesLeftText(int minutes);

// The report window: the line above the report, and what a screen reader
// calls the report.
std::string ReportHeadingText();
std::string ReportTextName();

// The pickers' filters, as the file dialog reads them ("Name (patterns)|
// patterns|...||"): every name the join takes for GRIB, plain and
// compressed, for the sources; plain GRIB only for the destination.
const char* SourceFilterText();
const char* DestinationFilterText();
// The name the destination picker offers before the user types one.
const char* DestinationNameOffered();

// The command line's help: the program's one-line summary, then how the
// window opens with the files given.
std::string CommandLineDescriptionText(const std::string& summary);
// What --help says of the FILE arguments.
std::string FilesArgumentText();
