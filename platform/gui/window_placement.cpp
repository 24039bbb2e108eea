// SPDX-License-Identifier: MIT
#include "platform/gui/window_placement.h"

#include <algorithm>

namespace {

// Halves the spare length, clamped at zero, so an oversized frame starts at the area's edge: area
// 0..1000 with length 1200 gives start 0.
int CentredStart(int areaStart, int areaLength, int length) {
    return areaStart + std::max(0, (areaLength - length) / 2);
}

} // namespace

QPoint CentredFramePosition(const QRect& workArea, const QSize& frame) {
    return {CentredStart(workArea.x(), workArea.width(), frame.width()),
            CentredStart(workArea.y(), workArea.height(), frame.height())};
}
