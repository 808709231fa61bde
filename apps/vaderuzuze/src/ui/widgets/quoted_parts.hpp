#pragma once
// The parts of a sentence that quote a file name or a path, which a label
// may shorten so that the sentence's own words (what is wrong, what to do)
// keep their place: what stands between „ and “, and a path written bare
// (a "/" that begins the text or follows a blank, up to " · ", a line
// break or the end: a filed item's reason, a path label's whole text).
#include <QString>

#include <vector>

namespace vaderuzuze::ui {

// A run of text: a quoted part, or the words around it.
struct TextPiece {
    QString text;
    bool quoted = false;
};

// The text cut into its pieces, in order; joined again they give the text.
std::vector<TextPiece> textPieces(const QString& text);
QString joinedPieces(const std::vector<TextPiece>& pieces);

// The number of letters (grapheme clusters) of the text.
int letterCount(const QString& text);

// The text with its middle left out for "…", `letters` letters kept in
// all, the more of them at its end (where a path names its file and a file
// name its kind); unchanged when it has no more letters than that. No line
// breaks after that "…".
QString shortenedInTheMiddle(const QString& text, int letters);

}  // namespace vaderuzuze::ui
