// SPDX-License-Identifier: MIT
#pragma once

#include "platform/core/cstring.h"

#include <vector>

class CDialog;

// The application object. Exactly one exists while the program runs;
// AfxWinMain starts the window system, fills in the names derived from the
// executable and calls InitInstance, which shows the main window.
class CWinApp {
public:
    // Becomes the current application. An empty `appName` means the
    // executable's base name, filled in by AfxWinMain.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Shows the program's window; returns false when the program should end
    // right after it, which for a dialog-based program is always.
    virtual bool InitInstance() { return false; }

    // Opens the help file, an HTML page, with the desktop's browser at the
    // section for `context` (the anchor "context-0x" plus the context in
    // hexadecimal); shows m_helpFailureText when the help file is
    // missing or nothing can open it. With the desktop's opener (xdg-open)
    // on the PATH, that opener is run and its failure (no browser, say)
    // reported when it ends; without one, Qt's URL handling is asked.
    virtual void WinHelp(unsigned context);

    // Fills in the application name (the executable's base name, the caption
    // of every message box) and the help file path from the executable's path.
    // The help file is named like the executable with ".html" in place of its
    // extension, and is taken from beside the executable (a build tree) or
    // else from m_helpFolder.
    void SetNamesFromExecutable(const CString& executablePath);

    CDialog* m_pMainWnd = nullptr; // the main window while it exists
    CString m_pszAppName;
    CString m_pszHelpFilePath;
    // The installed documentation folder, relative to the executable's folder;
    // empty when the help file is looked for only beside the executable.
    CString m_helpFolder;
    // What --help and --version print about the program, and what --help
    // says of the files it takes.
    CString m_description;
    CString m_filesDescription;
    CString m_version;
    // What a message box says when help cannot be shown. The program's own
    // words, as all its texts, set by the application.
    CString m_helpFailureText;
    // The files named on the command line, as full paths, in their order;
    // filled in by AfxWinMain before InitInstance.
    std::vector<CString> m_commandLineFiles;
};

// The current application object, or null before one is constructed.
CWinApp* AfxGetApp();

// The program's entry: reads the command line (--help and --version print
// and end the program, with no display needed; an unknown option is an
// error, status 1), starts Qt, installs the message box, runs the
// application's InitInstance and returns the process's exit code.
int AfxWinMain(int argc, char** argv);
