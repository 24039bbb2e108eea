// SPDX-License-Identifier: MIT
#include "tests/support/message_recorder.h"

MessageRecorder::MessageRecorder() {
    // The replaced handler is kept so the destructor can put it back. Nested recorders restore
    // correctly only when destroyed in reverse order.
    m_previous = SetMessageBoxHandler([this](const CString& text, unsigned type) {
        m_boxes.push_back({text.str(), type});
        // Every box is answered OK, as if the user pressed it at once.
        return static_cast<int>(IDOK);
    });
}

MessageRecorder::~MessageRecorder() {
    SetMessageBoxHandler(std::move(m_previous));
}

std::vector<std::string> MessageRecorder::texts() const {
    std::vector<std::string> result;
    for (const auto& box : m_boxes)
        result.push_back(box.text);
    return result;
}
