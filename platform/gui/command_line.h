// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <vector>

#include <QString>
#include <QStringList>

// What the program's command line asks for.
struct CCommandLineInfo {
    enum class Action {
        Run,         // open the window, with `files` as the sources
        ShowHelp,    // print `output` to standard output and end
        ShowVersion, // print `output` to standard output and end
        Fail,        // print `output` to standard error and end with a failure
    };
    Action action = Action::Run;
    // The files named, in their order, as given (relative ones too).
    std::vector<CString> files;
    QString output;
};

// Reads `arguments` (the program's name first) with Qt's command-line
// parser: --help (-h), --version (-v), and files; "--" ends the options, so
// a file whose name starts with "-" can follow it. Qt's own options
// (-platform NAME, -style NAME, -reverse, ...) are accepted and left to Qt.
// `description` and `version` are what help and version print, and
// `filesDescription` what help says of the files. Needs no display;
// QCoreApplication names the program in the help's usage line.
CCommandLineInfo ParseCommandLine(const QStringList& arguments, const QString& description,
                                  const QString& filesDescription, const QString& version);
