#pragma once
// The parts of a sentence that quote a file name or a path, which a label
// may shorten so that the sentence's own words (what is wrong, what to do)
// keep their place: what stands between „ and “, and a path written bare
// (a "/" that begins the text or follows a blank and is followed by more
// than a blank, up to " · ", a line break or the end: a filed item's
// reason, a path label's whole text). A quoted name of the application's
// own (an action's or a screen's, „Rückgängig“) is a word of the sentence:
// the user looks for it as written.
#include <QString>

#include <vector>

namespace vaderuzuze::ui {

// A run of text: a quoted part, or the words around it.
struct TextPiece {
    QString text;
    // A name or a path that may be shortened.
    bool quoted = false;
    // A quoted part that is a path (it begins with "/"), or a bare path.
    bool path = false;
    // The quoted name of one of the application's own actions or screens,
    // without its marks: kept whole, or left out whole with them.
    bool ownName = false;
};

// The text cut into its pieces, in order; joined again they give the text.
std::vector<TextPiece> textPieces(const QString& text);
QString joinedPieces(const std::vector<TextPiece>& pieces);

// Where the text quotes one of the application's own names: from its
// opening mark to after its closing one. A cut there would shorten it.
struct Span {
    qsizetype from = 0;
    qsizetype to = 0;
};
std::vector<Span> ownNameSpans(const QString& text);

// The number of letters (grapheme clusters) of the text.
int letterCount(const QString& text);

// The text with its middle left out for "…", `letters` letters kept in
// all, the more of them at its end (where a path names its file and a file
// name its kind); unchanged when it has no more letters than that. No line
// breaks after that "…".
QString shortenedInTheMiddle(const QString& text, int letters);

// As shortenedInTheMiddle, but the letters from `telling` on (a place in
// the text where it differs from a text it must be told from), at least
// `tellingLetters` of them, stay where they would be left out: then a
// second "…" stands after them. A negative `telling` marks no such place.
QString shortenedKeeping(const QString& text, int letters, qsizetype telling, int tellingLetters = 3);

// "…" and the joiner that keeps a line from breaking after it: what a
// shortened text holds in place of what it leaves out.
const QString& shorteningMark();
// The text with the joiners a label put in to keep lines together taken
// out, as a reader copies it.
QString withoutJoiners(QString text);

}  // namespace vaderuzuze::ui
