#pragma once
// Sheets: dialogs attached to one window, modal for that window only, shown
// without blocking the event loop. Every sheet goes through presentSheet,
// so that one question answers whether any window shows a sheet (an update
// must wait while one is open).
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QDialog;
class QWidget;

namespace vaderuzuze::ui {

// Shows `dialog` as a sheet of `window`'s top-level window, which becomes
// its parent. No button of the sheet fires on Enter: a press of the key
// must not file or delete anything by accident. It is never taller than
// the screen's free area, and lies inside that area when it opens and
// whenever it grows: a sheet whose content may need more scrolls it
// between its fixed parts. `closed` runs once when the
// sheet closes by any way (its own buttons, Escape, the window manager);
// the dialog is deleted afterwards.
void presentSheet(QWidget* window, QDialog* dialog, std::function<void()> closed = {});

// Where a sheet's frame of size `frame` goes over its window's frame:
// centred, within the screen's `available` area.
QPoint sheetFrameOrigin(QSize frame, const QRect& windowFrame, const QRect& available);

// Whether any window shows a sheet now.
bool anyWindowShowsSheet();

}  // namespace vaderuzuze::ui
