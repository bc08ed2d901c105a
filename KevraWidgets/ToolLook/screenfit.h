#pragma once

#include <QRect>

class QWidget;

// Windows of the administration tools open on office screens as small as
// 1024x768: a window is never larger than the free area of its screen (the
// task bar excluded), and never placed partly outside it.
namespace ScreenFit {

// The geometry a window wanting `wanted` gets inside `available`: its size
// capped to the area's, then moved the least distance that brings it inside.
QRect fitted(const QRect& wanted, const QRect& available);

// Fits the window to the available area of the screen it opens on, now,
// every time it is shown (a dialog is sized and placed by its layout and its
// parent just before it shows), and again once a window manager has framed
// it, so that the frame stays on the screen too.
void keepOnScreen(QWidget* window);

} // namespace ScreenFit
