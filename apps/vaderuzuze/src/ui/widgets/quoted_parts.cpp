#include "ui/widgets/quoted_parts.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>

#include "coordinator/own_names.hpp"

namespace vaderuzuze::ui {
namespace {

const QChar kOpening(0x201E);
const QChar kClosing(0x201C);
const QChar kWordJoiner(0x2060);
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

// A "/" that begins a path: at the start of the text or of a word, and
// followed by a name; a "/" between words ("03 / 2024") begins none.
bool beginsBarePath(const QString& text, qsizetype at) {
    if (text.at(at) != QLatin1Char('/')) return false;
    if (at > 0 && !text.at(at - 1).isSpace()) return false;
    return at + 1 < text.size() && !text.at(at + 1).isSpace();
}

bool isOwnName(const QString& quoted) {
    return std::any_of(own_names::kAll.begin(), own_names::kAll.end(), [&quoted](std::string_view name) {
        return quoted == QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    });
}

// The letter of `starts` that holds the place `at`.
std::size_t letterAt(const std::vector<qsizetype>& starts, qsizetype at) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), at);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, std::distance(starts.begin(), after) - 1));
}

}  // namespace

std::vector<TextPiece> textPieces(const QString& text) {
    std::vector<TextPiece> pieces;
    qsizetype plainFrom = 0;
    const auto add = [&](qsizetype start, qsizetype end, bool path) {
        if (start > plainFrom) pieces.push_back({text.mid(plainFrom, start - plainFrom)});
        if (end > start) pieces.push_back({text.mid(start, end - start), true, path});
        plainFrom = end;
    };
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar letter = text.at(at);
        if (letter == kOpening) {
            const qsizetype closing = text.indexOf(kClosing, at + 1);
            if (closing < 0) break;
            const QString inner = text.mid(at + 1, closing - at - 1);
            if (isOwnName(inner)) {
                add(at + 1, at + 1, false);
                pieces.push_back({inner, false, false, true});
                plainFrom = closing;
            } else {
                add(at + 1, closing, inner.startsWith(QLatin1Char('/')));
            }
            at = closing + 1;
            continue;
        }
        if (beginsBarePath(text, at)) {
            const qsizetype end = bareEnd(text, at);
            add(at, end, true);
            at = end;
            continue;
        }
        ++at;
    }
    if (plainFrom < text.size()) pieces.push_back({text.mid(plainFrom)});
    return pieces;
}

QString joinedPieces(const std::vector<TextPiece>& pieces) {
    QString text;
    for (const TextPiece& piece : pieces) text += piece.text;
    return text;
}

std::vector<Span> ownNameSpans(const QString& text) {
    std::vector<Span> spans;
    qsizetype at = 0;
    for (const TextPiece& piece : textPieces(text)) {
        // With its marks, one before and one after it.
        if (piece.ownName) spans.push_back({at - 1, at + piece.text.size() + 1});
        at += piece.text.size();
    }
    return spans;
}

int letterCount(const QString& text) {
    return text.isEmpty() ? 0 : static_cast<int>(letterStarts(text).size()) - 1;
}

const QString& shorteningMark() {
    // A line may break after "…": a part shortened to fit its line would
    // then be broken in two where it was shortened, as if it went on.
    static const QString mark = QStringLiteral("\u2026\u2060");
    return mark;
}

QString shortenedInTheMiddle(const QString& text, int letters) { return shortenedKeeping(text, letters, -1); }

QString shortenedKeeping(const QString& text, int letters, qsizetype telling, int tellingLetters) {
    const std::vector<qsizetype> starts = letterStarts(text);
    const std::size_t count = starts.size() - 1;
    const std::size_t kept = static_cast<std::size_t>(std::max(letters, 2));
    if (count <= kept) return text;
    // Two fifths before "…", the rest after it.
    std::size_t head = std::max<std::size_t>(1, kept * 2 / 5);
    std::size_t tail = kept - head;
    // The letters that tell the text from another: a few from that place
    // on, unless the head or the tail keeps them anyway.
    std::size_t from = count;
    std::size_t to = count;
    if (telling >= 0) {
        const std::size_t at = letterAt(starts, telling);
        const std::size_t least = static_cast<std::size_t>(std::max(tellingLetters, 1));
        const std::size_t window = std::min(count - at, std::max(least, kept / 3));
        if (at + std::min(window, least) > head && at < count - tail && kept >= window + 2) {
            from = at;
            to = at + window;
            head = std::max<std::size_t>(1, (kept - window) * 2 / 5);
            tail = std::max<std::size_t>(1, kept - window - head);
            // Beside the head or the tail, the window joins it.
            if (from <= head) {
                head = to;
                from = to = count;
            } else if (to + tail >= count) {
                tail = count - from;
                from = to = count;
            }
        }
    }
    // Nothing left out: the text is as short as what it would keep.
    if (head + (to - from) + tail >= count) return text;
    const auto part = [&](std::size_t first, std::size_t end) {
        return text.mid(starts[first], starts[end] - starts[first]);
    };
    QString shown = part(0, head) + shorteningMark();
    if (from < to) shown += part(from, to) + shorteningMark();
    return shown + part(count - tail, count);
}

QString withoutJoiners(QString text) { return text.remove(kWordJoiner); }

}  // namespace vaderuzuze::ui
