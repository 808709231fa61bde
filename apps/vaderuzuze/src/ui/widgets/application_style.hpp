#pragma once
// The one style every window of the program draws with: the desktop's own,
// with two things mended that a person reads wrongly on it.
// - Scroll bars: Fusion draws the handle lighter than its track, so the
//   track reads as the handle, at the far end from where the view stands.
//   The track is drawn flat in the window's colour and the handle as a
//   darker bar.
// - Labels: a label's first line starts at its top edge, where the marks
//   of a capital letter ("Ü", "Ä", "É", "Å") stand above the font's ascent
//   and are cut away. Every label keeps a little room above its text, and
//   one whose text can be selected (drawn as a text document, clipped to
//   the document's top) also has that room drawn.
class QApplication;
class QLabel;

namespace vaderuzuze::ui {

void useApplicationStyle(QApplication& application);

// The room above a label's first line, in its own font.
int accentRoom(const QLabel& label);

}  // namespace vaderuzuze::ui
