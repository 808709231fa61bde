#pragma once
// How much of the screen a window may take: the screen's free area (without
// the desktop's panels) less the frame the window manager draws around the
// window. Main windows and sheets alike stay inside it, so that no control
// lies beyond the screen's edge.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace vaderuzuze::ui {

// Where `window`'s frame lies now, as the window system tells it. A
// widget keeps the frame it read at its last move or resize; the manager
// may change the frame's width after that (a maximised window loses its
// borders), so a widget's own frame geometry can stay wrong for good.
QRect currentFrame(const QWidget& window);

// Whether the window manager has framed `window` (none frames a window
// offscreen, nor before it got to it).
bool isFramed(const QWidget& window);

// The frame the manager draws around `window`: its own once it is framed,
// before that the one around the window it belongs to (the manager frames
// both alike); none while neither is framed.
QMargins windowDecoration(const QWidget& window);

// The size `window` itself may take on the screen it is on: the screen's
// free area less the window's frame.
QSize roomOnTheScreen(const QWidget& window);

// Moves the shown `window` back inside its screen's free area where its
// frame leaves it, as little as it takes; a frame larger than the area
// keeps its top left corner (and title bar) on it.
void keepInsideTheScreen(QWidget& window);

}  // namespace vaderuzuze::ui
