#include "ui/widgets/quoted_parts.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vaderuzuze::ui {
namespace {

const QChar kOpening(0x201E);
const QChar kClosing(0x201C);
// "…" and, after it, a joiner that the eye does not see: a line may break
// after "…", and a part shortened to fit its line would then be broken
// in two where it was shortened, as if it went on.
const QString kShortening = QStringLiteral("\u2026\u2060");
const QString kJoiner = QStringLiteral(" \u00B7 ");

// Where the letters of the text begin, and its end.
std::vector<qsizetype> letterStarts(const QString& text) {
    std::vector<qsizetype> starts;
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = letters.position(); at >= 0; at = letters.toNextBoundary()) starts.push_back(at);
    if (starts.empty() || starts.back() != text.size()) starts.push_back(text.size());
    return starts;
}

// Where a bare path that begins at `start` ends.
qsizetype bareEnd(const QString& text, qsizetype start) {
    qsizetype end = text.size();
    for (const QString& stop : {kJoiner, QStringLiteral("\n")}) {
        const qsizetype found = text.indexOf(stop, start);
        if (found >= 0) end = std::min(end, found);
    }
    return end;
}

}  // namespace

std::vector<TextPiece> textPieces(const QString& text) {
    std::vector<TextPiece> pieces;
    qsizetype plainFrom = 0;
    const auto add = [&](qsizetype start, qsizetype end) {
        if (start > plainFrom) pieces.push_back({text.mid(plainFrom, start - plainFrom), false});
        if (end > start) pieces.push_back({text.mid(start, end - start), true});
        plainFrom = end;
    };
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar letter = text.at(at);
        if (letter == kOpening) {
            const qsizetype closing = text.indexOf(kClosing, at + 1);
            if (closing < 0) break;
            add(at + 1, closing);
            at = closing + 1;
            continue;
        }
        if (letter == QLatin1Char('/') && (at == 0 || text.at(at - 1).isSpace())) {
            const qsizetype end = bareEnd(text, at);
            add(at, end);
            at = end;
            continue;
        }
        ++at;
    }
    if (plainFrom < text.size()) pieces.push_back({text.mid(plainFrom), false});
    return pieces;
}

QString joinedPieces(const std::vector<TextPiece>& pieces) {
    QString text;
    for (const TextPiece& piece : pieces) text += piece.text;
    return text;
}

int letterCount(const QString& text) {
    return text.isEmpty() ? 0 : static_cast<int>(letterStarts(text).size()) - 1;
}

QString shortenedInTheMiddle(const QString& text, int letters) {
    const std::vector<qsizetype> starts = letterStarts(text);
    const int count = static_cast<int>(starts.size()) - 1;
    letters = std::max(letters, 2);
    if (count <= letters) return text;
    // Two fifths before "…", the rest after it.
    const int head = std::max(1, letters * 2 / 5);
    const int tail = letters - head;
    return text.left(starts[static_cast<std::size_t>(head)]) + kShortening +
           text.mid(starts[static_cast<std::size_t>(count - tail)]);
}

}  // namespace vaderuzuze::ui
