#include "ui/widgets/clamped_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMargins>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/widgets/application_style.hpp"
#include "ui/widgets/shortened_path.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

const QChar kEllipsis(0x2026);

// A line of the text as the label lays it out: where it begins in the
// text, and how wide its text is.
struct LaidLine {
    int start = 0;
    qreal width = 0;
};

// Whether the label draws its text as a text document. QLabel makes one
// for its text control, when a text is set, for text that can be selected
// or a label that takes the focus, and keeps it while it has one.
bool drawsAsDocument(const QLabel& label) {
    return label.findChild<QTextDocument*>() != nullptr ||
           (label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) ||
           label.focusPolicy() != Qt::NoFocus;
}

// The lines of `text` as the label breaks them to draw them at `width`:
// in a text document set up as its text control sets up its own (the
// label's font and alignment, no margin, wrapped at word boundaries), or
// otherwise as QPainter::drawText wraps it (one text layout, a line break
// wherever the text has one). Only the way that draws the text can tell
// whether a line fits: by the font's metrics (QFontMetrics::elidedText) a
// line may fit that the layout finds a fraction of a pixel too wide and
// breaks once more, below the lines the label keeps.
std::vector<LaidLine> drawnLines(const QLabel& label, const QString& text, int width) {
    std::vector<LaidLine> lines;
    if (drawsAsDocument(label)) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        QTextOption option = document.defaultTextOption();
        option.setAlignment(label.alignment());
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setDocumentMargin(0);
        document.setPlainText(text);
        document.setTextWidth(width);
        // Laid out on demand: asking its size lays out every block.
        document.documentLayout()->documentSize();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int index = 0; layout != nullptr && index < layout->lineCount(); ++index) {
                const QTextLine line = layout->lineAt(index);
                lines.push_back({block.position() + line.textStart(), line.naturalTextWidth()});
            }
        }
        return lines;
    }
    QString drawn = text;
    drawn.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(drawn, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.push_back({line.textStart(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

// Breaks the text into lines as the label draws it: at word boundaries
// only, a word wider than the line running past its end. The text fits
// when it takes at most the allowed lines and none runs past; otherwise it
// is cut at the first line that runs past, or at the last allowed one, and
// that line ends in "…".
struct Lines {
    bool fits = true;
    int cutAt = 0;  // where the line that ends in "…" begins
    int shown = 0;  // lines
};

Lines layOut(const QLabel& label, const QString& text, int width, int allowed) {
    Lines lines;
    for (const LaidLine& line : drawnLines(label, text, width)) {
        if (lines.shown == allowed) {
            // More lines than allowed: the last allowed one takes the rest.
            lines.fits = false;
            break;
        }
        ++lines.shown;
        lines.cutAt = line.start;
        if (line.width > width) {
            lines.fits = false;
            break;
        }
    }
    return lines;
}

// The width of the widest part of the text between two places where it
// may wrap: the narrowest at which no line runs past its end, and so the
// one at which the text takes the most lines.
int widestPart(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // No room at all: each line takes one part.
        line.setLineWidth(0);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(widest));
}

// Where a line would begin right after the "/" that begins a path: "/"
// alone at the end of one line, the path's first folder on the next.
std::vector<qsizetype> afterLeadingSlashes(const QString& text) {
    std::vector<qsizetype> places;
    qsizetype at = 0;
    for (const TextPiece& piece : textPieces(text)) {
        if (piece.path && piece.text.startsWith(QLatin1Char('/'))) places.push_back(at + 1);
        at += piece.text.size();
    }
    return places;
}

bool breaksAfterALeadingSlash(const QLabel& label, const QString& text, int width) {
    const std::vector<qsizetype> places = afterLeadingSlashes(text);
    if (places.empty()) return false;
    for (const LaidLine& line : drawnLines(label, text, width))
        if (std::find(places.begin(), places.end(), line.start) != places.end()) return true;
    return false;
}

// The text with a joiner after the "/" that begins each of its paths.
QString withLeadingSlashesJoined(const QString& text) {
    QString joined = text;
    const std::vector<qsizetype> places = afterLeadingSlashes(text);
    for (auto place = places.rbegin(); place != places.rend(); ++place)
        if (*place < joined.size() && joined.at(*place) != QChar(0x2060)) joined.insert(*place, QChar(0x2060));
    return joined;
}

}  // namespace

ClampedLabel::ClampedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

bool ClampedLabel::isElided() const { return withoutJoiners(shown_) != withoutJoiners(fullText_); }

void ClampedLabel::setKindredPaths(const QStringList& paths) {
    if (paths == kindred_) return;
    kindred_ = paths;
    fits_.clear();
    refit();
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !shown_.isNull()) return;
    fullText_ = text;
    fits_.clear();
    setPlainToolTip(this, text);
    setAccessibleName(text);
    refit();
}

QString ClampedLabel::cutAtTheEnd(const QString& text, int width) const {
    const Lines lines = layOut(*this, text, width, maximumLines_);
    if (lines.fits) return text;
    const qsizetype cutAt = lines.cutAt;
    const QString rest = text.mid(cutAt);
    // The font's metrics guess how much of the rest fits before "…"; the
    // label's own layout decides, a letter less at a time, so that the line
    // never breaks again below the lines the label keeps.
    const QString guess = fontMetrics().elidedText(rest, Qt::ElideRight, width);
    qsizetype end = 0;
    while (end < rest.size() - 1 && end < guess.size() && guess.at(end) == rest.at(end)) ++end;
    // A name of the application's own is never cut: the cut goes before it.
    const std::vector<Span> names = ownNameSpans(text);
    const auto beforeNames = [&names](qsizetype at) {
        for (const Span& span : names)
            if (at > span.from && at < span.to) at = span.from;
        return at;
    };
    const qsizetype least = beforeNames(cutAt);
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    qsizetype at = cutAt + end;
    while (true) {
        at = beforeNames(at);
        letters.setPosition(at);
        if (!letters.isAtBoundary()) at = letters.toPreviousBoundary();
        if (at <= least) break;
        const QString candidate = text.left(at) + kEllipsis;
        if (layOut(*this, candidate, width, maximumLines_).fits) return candidate;
        letters.setPosition(at);
        at = letters.toPreviousBoundary();
    }
    return text.left(least) + kEllipsis;
}

bool ClampedLabel::squeezeQuotedParts(std::vector<TextPiece>& pieces, const std::vector<TextPiece>& written,
                                      const QStringList& paths, int width) const {
    const qreal letterWidth = std::max<qreal>(1, QFontMetricsF(font()).averageCharWidth());
    // Each round takes letters out of one line; a line needs a few rounds
    // at most, as the guess from the average letter comes close.
    for (int round = 0; round < 64; ++round) {
        const QString text = joinedPieces(pieces);
        const std::vector<LaidLine> lines = drawnLines(*this, text, width);
        const auto past = std::find_if(lines.begin(), lines.end(),
                                       [width](const LaidLine& line) { return line.width > width; });
        if (past == lines.end()) return true;
        const qsizetype start = past->start;
        const qsizetype end = std::next(past) != lines.end() ? std::next(past)->start : text.size();
        // The quoted part in that line: a line runs past only where one part
        // without a place to break is wider than the label.
        qsizetype offset = 0;
        TextPiece* inLine = nullptr;
        qsizetype from = 0;
        qsizetype to = 0;
        for (TextPiece& piece : pieces) {
            const qsizetype pieceEnd = offset + piece.text.size();
            if (piece.quoted && pieceEnd > start && offset < end) {
                from = std::max(start, offset) - offset;
                to = std::min(end, pieceEnd) - offset;
                inLine = &piece;
                break;
            }
            offset = pieceEnd;
        }
        if (inLine == nullptr) return false;
        const QString part = inLine->text.mid(from, to - from);
        const int letters = letterCount(part);
        const int excess = static_cast<int>(std::ceil((past->width - width) / letterWidth)) + 1;
        // Room for "…" and a letter on either side of it.
        const int kept = letters - excess - 1;
        if (kept < 2) return false;
        // A path keeps where it differs from the others it stands beside.
        Telling telling;
        if (inLine->path) {
            const QString& asWritten = written[static_cast<std::size_t>(inLine - pieces.data())].text;
            for (const qsizetype at : {from, to - 1}) {
                const Telling place = tellingPlace(asWritten, inLine->text, at, paths);
                if (place.at >= from && place.at < to) telling = {place.at - from, place.letters};
            }
        }
        inLine->text = inLine->text.left(from) + shortenedKeeping(part, kept, telling.at, telling.letters) +
                       inLine->text.mid(to);
    }
    return false;
}

QString ClampedLabel::fitted(int width) const {
    if (width <= 0) return fullText_;
    const QString shown = fittedFrom(fullText_, width);
    if (!breaksAfterALeadingSlash(*this, shown, width)) return shown;
    return fittedFrom(withLeadingSlashesJoined(fullText_), width);
}

QString ClampedLabel::fittedFrom(const QString& whole, int width) const {
    if (layOut(*this, whole, width, maximumLines_).fits) return whole;
    const std::vector<TextPiece> pieces = textPieces(whole);
    int longest = 0;
    QStringList paths = kindred_;
    for (const TextPiece& piece : pieces) {
        if (piece.quoted) longest = std::max(longest, letterCount(piece.text));
        if (piece.path) paths << piece.text;
    }
    if (longest == 0) return cutAtTheEnd(whole, width);

    // The quoted parts, none longer than `letters` letters, and within them
    // any part wider than a line shortened to fit it. A path keeps what
    // tells it from the others of the text and from its kindred.
    const auto shortened = [&](int letters, bool& fits) {
        std::vector<TextPiece> shorter = pieces;
        for (TextPiece& piece : shorter) {
            if (piece.path) piece.text = shortenedPath(piece.text, letters, paths);
            else if (piece.quoted) piece.text = shortenedInTheMiddle(piece.text, letters);
        }
        fits = squeezeQuotedParts(shorter, pieces, paths, width);
        const QString text = joinedPieces(shorter);
        fits = fits && layOut(*this, text, width, maximumLines_).fits;
        return text;
    };
    bool fits = false;
    QString best = shortened(longest, fits);
    if (fits) return best;
    // The longest quoted parts that let the whole sentence fit its lines.
    int shortest = kShortestQuote;
    int longer = longest - 1;
    bool found = false;
    while (shortest <= longer) {
        const int letters = shortest + (longer - shortest) / 2;
        QString text = shortened(letters, fits);
        if (fits) {
            best = std::move(text);
            found = true;
            shortest = letters + 1;
        } else {
            longer = letters - 1;
        }
    }
    if (found) return best;
    // Too long for its lines whatever the names: they stay short enough to
    // be known, and the sentence ends in "…".
    return cutAtTheEnd(shortened(std::min(longest, kQuoteBeforeTheEnd), fits), width);
}

const ClampedLabel::Fit& ClampedLabel::fitAt(int width) const {
    const bool asDocument = drawsAsDocument(*this);
    for (const Fit& fit : fits_)
        if (fit.width == width && fit.asDocument == asDocument) return fit;
    // A handful of widths: the one the label has and those its layout asks
    // about while it settles.
    if (fits_.size() >= 16) fits_.erase(fits_.begin());
    Fit fit;
    fit.width = width;
    fit.asDocument = asDocument;
    fit.text = fitted(width);
    fit.lines = width > 0 ? layOut(*this, fit.text, width, maximumLines_).shown
                          : static_cast<int>(drawnLines(*this, fit.text, QWIDGETSIZE_MAX).size());
    fits_.push_back(std::move(fit));
    return fits_.back();
}

void ClampedLabel::refit() {
    // A label not shown has no width of its own yet: it holds the whole
    // text until it is shown and laid out.
    const QString next = isVisible() ? fitAt(contentsRect().width()).text : fullText_;
    if (next == shown_) return;
    shown_ = next;
    setText(shown_);
}

int ClampedLabel::heightForWidth(int width) const {
    // Every line of the text as it is shown at that width.
    const QMargins margins = contentsMargins();
    const int lines = fitAt(std::max(1, width - margins.left() - margins.right())).lines;
    return linesHeight(*this, lines) + margins.top() + margins.bottom();
}

QSize ClampedLabel::sizeHint() const {
    // As wide as the label's own layout draws the text, up to a limit: the
    // font's metrics in whole pixels may round a line's width down, and a
    // label given that width would cut its last letter for "…".
    qreal natural = 0;
    for (const LaidLine& line : drawnLines(*this, fullText_, QWIDGETSIZE_MAX)) natural = std::max(natural, line.width);
    const QMargins margins = contentsMargins();
    const int width = std::min(static_cast<int>(std::ceil(natural)), 60 * fontMetrics().averageCharWidth()) +
                      margins.left() + margins.right();
    // As high as the lines the text takes at the narrowest width at which
    // nothing of it must be shortened. A narrower width may take more: the
    // label's place is to take its height at the width it is given
    // (heightForWidth), never this one; a layout aligned to its top gives
    // no more than its preferred height and would cut the last lines off.
    return {width, heightForWidth(std::max(1, widestPart(fullText_, font())) + margins.left() + margins.right())};
}

QSize ClampedLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit. One line with the room
    // around it, or a layout would cut off the marks and the underscores.
    return {4 * fontMetrics().averageCharWidth(),
            linesHeight(*this, 1) + contentsMargins().top() + contentsMargins().bottom()};
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ClampedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    refit();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fits_.clear();
        refit();
    }
}

void ClampedLabel::copySelection(QClipboard::Mode mode) const {
    QString copied = selectedText();
    copied.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    // The whole text's own joiners, if it has any, are its own.
    if (!fullText_.contains(QChar(0x2060))) copied = withoutJoiners(copied);
    QGuiApplication::clipboard()->setText(copied, mode);
}

void ClampedLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        copySelection(QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ClampedLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Where the system keeps what is selected for a middle click.
    if (QGuiApplication::clipboard()->supportsSelection() && hasSelectedText()) copySelection(QClipboard::Selection);
}

void setKindredPaths(const QWidget& screen, const QStringList& paths) {
    for (ClampedLabel* label : screen.findChildren<ClampedLabel*>()) label->setKindredPaths(paths);
}

ClampedLabel* pathLabel(QWidget* parent, bool selectable, int maximumLines) {
    auto* label = new ClampedLabel(maximumLines, parent);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace vaderuzuze::ui
