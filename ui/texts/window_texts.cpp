// SPDX-License-Identifier: MIT
#include "ui/texts/window_texts.h"

// `index` counts from 0 and is shown as `index + 1`, so index 2 of 7 sources gives "Joining 3 of
// 7: ". The trailing ": " leaves room for the source's name after it.
std::string JoiningPrefixText(std::size_t index, std::size_t sourceCount) {
    return "Joining " + std::to_string(index + 1) + " of " + std::to_string(sourceCount) + ": ";
}

std::string StepWords(RunObserver::Step step) {
    // Any step other than expanding gives "Appending".
    return step == RunObserver::Step::expanding ? "Expanding" : "Appending";
}

std::string CancellingText() {
    return "Cancelling";
}

std::string ProgressBarName() {
    return "Progress of the join";
}

std::string SecondsLeftText(int seconds) {
    // Only exactly 1 takes the singular, so 0 gives "About 0 seconds left".
    return seconds == 1 ? "About 1 second left"
                        : "About " + std::to_string(seconds) + " seconds left";
}

std::string MinutesLeftText(int minutes) {
    return minutes == 1 ? "About 1 minute left"
                        : "About " + std::to_string(minutes) + " minutes left";
}

std::string ReportHeadingText() {
    return "The join is done. What it found in the sources:";
}

std::string ReportTextName() {
    return "What the join found";
}

// "Grib Files" and "All Files (*.*)" are kept as users have always seen them
// in the pickers.
const char* SourceFilterText() {
    // clang-format off
    return "Grib Files (*.grb;*.grib;*.grb2;*.grib2;"
                      "*.grb.bz2;*.grib.bz2;*.grb2.bz2;*.grib2.bz2;"
                      "*.grb.gz;*.grib.gz;*.grb2.gz;*.grib2.gz;"
                      "*.grb.xz;*.grib.xz;*.grb2.xz;*.grib2.xz;"
                      "*.grb.zst;*.grib.zst;*.grb2.zst;*.grib2.zst)"
           "|*.grb; *.grib; *.grb2; *.grib2; "
            "*.grb.bz2; *.grib.bz2; *.grb2.bz2; *.grib2.bz2; "
            "*.grb.gz; *.grib.gz; *.grb2.gz; *.grib2.gz; "
            "*.grb.xz; *.grib.xz; *.grb2.xz; *.grib2.xz; "
            "*.grb.zst; *.grib.zst; *.grb2.zst; *.grib2.zst"
           "|All Files (*.*)|*.*||";
    // clang-format on
}

const char* DestinationFilterText() {
    // In each filter, "|" separates the name the dialog shows from the patterns it matches, and
    // the closing "||" ends the list.
    return "Grib Files (*.grb;*.grib;*.grb2;*.grib2)|*.grb; *.grib; *.grb2; *.grib2"
           "|All Files (*.*)|*.*||";
}

const char* DestinationNameOffered() {
    return "grib";
}

std::string CommandLineDescriptionText(const std::string& summary) {
    // The summary comes without a closing period; this adds one before the sentence, e.g. "Joins
    // files" becomes "Joins files. The window opens ...".
    return summary +
           ". The window opens with the FILEs given as the files to join, in their order.";
}

std::string FilesArgumentText() {
    return "The GRIB files to join, in this order.";
}
