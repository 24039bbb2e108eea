// SPDX-License-Identifier: MIT
#include "platform/core/message_box.h"

#include <cstdio>
#include <utility>

namespace {

MessageBoxHandler& InstalledHandler() {
    // A function-local static is built on first use, so a box shown during static initialisation
    // still finds a valid, initially empty handler.
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

int AfxMessageBox(const CString& text, unsigned type, unsigned /*helpId*/) {
    if ((type & MB_ICONMASK) == 0)
        type |= MB_ICONEXCLAMATION;
    if (const auto& handler = InstalledHandler())
        return handler(text, type);
    std::fprintf(stderr, "%s\n", text.GetString());
    // A Yes/No question is answered No; every other type reports OK.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    // It returns the previous handler, so a caller can put it back later.
    return std::exchange(InstalledHandler(), std::move(handler));
}
