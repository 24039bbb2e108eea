// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/cwinapp.h"

// The application: shows the main dialog once and ends when it closes.
class CGribJoinApp : public CWinApp {
public:
    // Looks for the help page also in the installed documentation folder.
    CGribJoinApp();
    bool InitInstance() override;
};
