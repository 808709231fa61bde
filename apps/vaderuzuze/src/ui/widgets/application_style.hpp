#pragma once
// The one style every window of the program draws with: the desktop's own,
// with two things mended that a person reads wrongly on it.
// - Scroll bars: Fusion draws the handle lighter than its track, so the
//   track reads as the handle, at the far end from where the view stands.
//   The track is drawn flat in the window's colour and the handle as a
//   darker bar.
// - Wrapped labels: their first line starts at the label's top edge, where
//   the dots of a capital umlaut ("Ü", "Ä") stand above the font's ascent
//   and are cut away. Such a label keeps a little room above its text.
class QApplication;
class QLabel;

namespace vaderuzuze::ui {

void useApplicationStyle(QApplication& application);

// The room above a wrapped label's first line, in its own font.
int accentRoom(const QLabel& label);

}  // namespace vaderuzuze::ui
