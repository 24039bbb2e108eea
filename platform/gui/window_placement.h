// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window's frame (title bar and borders included) goes so that it
// stands centred in `workArea`, the part of the screen that panels leave
// free. A frame larger than the work area starts at its top or left edge, so
// the title bar stays on the screen.
QPoint CentredFramePosition(const QRect& workArea, const QSize& frame);
