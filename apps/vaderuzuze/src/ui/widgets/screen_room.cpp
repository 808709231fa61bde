/*
 * Compares a window's frame with the free area of its screen to limit its size and position. The
 * frame's margins come from the window itself or, while those are null, from its parent's
 * top-level window. Both the size limit and the move use these margins, so they agree. With no
 * screen area known, neither restricts anything.
 */
#include "ui/widgets/screen_room.hpp"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vaderuzuze::ui {
namespace {

QMargins ownDecoration(const QWidget& window) {
    // The platform window, once created, is asked directly; until then the widget's own rectangles
    // must do.
    if (const QWindow* handle = window.windowHandle(); handle && handle->handle()) return handle->frameMargins();
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QRect freeArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

QRect currentFrame(const QWidget& window) {
    if (const QWindow* handle = window.windowHandle(); handle && handle->handle()) return handle->frameGeometry();
    return window.frameGeometry();
}

bool isFramed(const QWidget& window) { return !ownDecoration(window).isNull(); }

QMargins windowDecoration(const QWidget& window) {
    const QMargins own = ownDecoration(window);
    if (!own.isNull()) return own;
    const QWidget* parent = window.parentWidget();
    return parent ? ownDecoration(*parent->window()) : own;
}

QSize roomOnTheScreen(const QWidget& window) {
    const QRect area = freeArea(window);
    if (area.isEmpty()) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A 1920x1040 area with margins 1, 30, 1, 1 leaves 1918x1009; margins exceeding the area give
    // 0, not a negative size.
    return area.size().shrunkBy(windowDecoration(window)).expandedTo(QSize(0, 0));
}

void keepInsideTheScreen(QWidget& window) {
    const QRect area = freeArea(window);
    if (area.isEmpty() || !window.isVisible()) return;
    const QRect frame = window.geometry().marginsAdded(windowDecoration(window));
    if (area.contains(frame)) return;
    // QRect's right() is inclusive, hence the + 1: area 0 to 1919, frame 800 wide at 1500, gives
    // 1120.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    // A window's position is that of its frame.
    if (x != frame.left() || y != frame.top()) window.move(x, y);
}

}  // namespace vaderuzuze::ui
