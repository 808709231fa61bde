#pragma once
// The one style every window of the program draws with: the desktop's own,
// with two things mended that a person reads wrongly on it.
// - Scroll bars: Fusion draws the handle lighter than its track, so the
//   track reads as the handle, at the far end from where the view stands.
//   The track is drawn flat in the window's colour and the handle as a
//   darker bar.
// - Labels: a label's first line starts at its top edge, where the marks
//   of a capital letter ("Ü", "Ä", "É", "Å") stand above the font's ascent
//   and are cut away, and its last line ends at its bottom edge, below
//   which a small font draws its underscores. Every label keeps room above
//   its text for the marks and, as far as its font needs it, below for the
//   underscores and descenders; one whose text can be selected (drawn as a
//   text document, clipped to the document) also has both drawn there,
//   selected text in the selection's colours.
class QApplication;
class QLabel;

namespace vaderuzuze::ui {

void useApplicationStyle(QApplication& application);

// The room above a label's first line, in its own font.
int accentRoom(const QLabel& label);
// The room below a label's last line that its font's ink needs beyond the
// font's descent: none for most fonts, a row for some small ones.
int descentRoom(const QLabel& label);
// The height that `lines` lines of a label's text take as the label draws
// them, whether its text is plain or can be selected; the room above and
// below comes on top.
int linesHeight(const QLabel& label, int lines);

}  // namespace vaderuzuze::ui
