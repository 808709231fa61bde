#pragma once
// Whether a label on screen draws its whole text, read from the pixels: the
// marks above its capitals (the dots of "Ü", the accent of "É", the ring of
// "Å") and the ink below its last line's baseline (descenders, underscores),
// each as rows of ink against the rows the font draws there when nothing
// cuts them. Selected text is read on the selection's background, in the
// columns the selection covers.
#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace vaderuzuze::testing {

// The text with each marked capital as its bare letter.
inline QString withoutCapitalMarks(QString text) {
    const std::pair<QChar, QChar> bare[] = {{QChar(0x00C4), QLatin1Char('A')}, {QChar(0x00D6), QLatin1Char('O')},
                                            {QChar(0x00DC), QLatin1Char('U')}, {QChar(0x00C9), QLatin1Char('E')},
                                            {QChar(0x00C5), QLatin1Char('A')}};
    for (const auto& [marked, letter] : bare) text.replace(marked, letter);
    return text;
}

struct InkRows {
    int shown = 0;  // on screen
    int drawn = 0;  // by the font, uncut
    std::string describe(const char* what) const {
        return "shown " + std::to_string(shown) + " of " + std::to_string(drawn) + " rows of " + what;
    }
};

namespace label_ink_detail {

// What is paper and what is ink: the label's own background, or, for
// selected text, the selection's background in the columns it covers.
struct Paper {
    QRgb colour;
    int left = 0;
    int right = 0;  // exclusive; 0: the label's whole width
};

inline bool isInk(QRgb pixel, QRgb paper) {
    return std::max({std::abs(qRed(pixel) - qRed(paper)), std::abs(qGreen(pixel) - qGreen(paper)),
                     std::abs(qBlue(pixel) - qBlue(paper))}) > 24;
}

inline bool rowHasInk(const QImage& image, int y, const Paper& paper) {
    const int right = paper.right > 0 ? std::min(paper.right, image.width()) : image.width();
    for (int x = std::max(0, paper.left); x < right; ++x)
        if (isInk(image.pixel(x, y), paper.colour)) return true;
    return false;
}

inline int firstInkRow(const QImage& image, const Paper& paper) {
    for (int y = 0; y < image.height(); ++y)
        if (rowHasInk(image, y, paper)) return y;
    return image.height();
}

// The rows above the bare text's first ink that hold ink in the marked one.
inline int rowsAbove(const QImage& marked, const QImage& bare, const Paper& paper) {
    const int top = firstInkRow(bare, paper);
    int rows = 0;
    for (int y = 0; y < std::min(top, marked.height()); ++y) rows += rowHasInk(marked, y, paper) ? 1 : 0;
    return rows;
}

inline int rowsFrom(const QImage& image, int first, const Paper& paper) {
    int rows = 0;
    for (int y = std::max(0, first); y < image.height(); ++y) rows += rowHasInk(image, y, paper) ? 1 : 0;
    return rows;
}

// What the screen shows of the label now: its window laid out and painted
// first, so that the grab, which the server answers after the paint it was
// sent, never reads an older picture, however busy the machine.
inline QImage onScreen(const QLabel& label) {
    QCoreApplication::sendPostedEvents();
    label.window()->repaint();
    const QPoint at = label.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), label.width(), label.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The text drawn uncut with its baseline at `baseline`, in an image of
// plenty of room.
inline QImage drawnUncut(const QLabel& label, const QString& text, const QColor& ink, QRgb paper, int* baseline) {
    const QFontMetrics metrics(label.font());
    QImage image(metrics.horizontalAdvance(text) + 8, 3 * metrics.height(), QImage::Format_RGB32);
    image.fill(paper);
    *baseline = metrics.height() + metrics.ascent();
    QPainter painter(&image);
    painter.setFont(label.font());
    painter.setPen(ink);
    painter.drawText(4, *baseline, text);
    return image;
}

struct Line {
    QString text;
    QTextLine line;
    QPointF at;  // of the line's layout, in document coordinates
    int blockPosition = 0;
};

// The first or last line the label's text document laid out; none for a
// label without one.
inline std::optional<Line> documentLine(const QLabel& label, bool last) {
    const auto* document = label.findChild<QTextDocument*>();
    if (!document) return std::nullopt;
    const QTextBlock block = last ? document->lastBlock() : document->firstBlock();
    if (!block.layout() || block.layout()->lineCount() == 0) return std::nullopt;
    const QTextLine line = block.layout()->lineAt(last ? block.layout()->lineCount() - 1 : 0);
    const QPointF at = document->documentLayout()->blockBoundingRect(block).topLeft() + block.layout()->position();
    return Line{block.text().mid(line.textStart(), line.textLength()), line, at, block.position()};
}

// Where the label puts its document's top, as a label lays it out in its
// contents less its margin, by its vertical alignment.
inline int documentTop(const QLabel& label) {
    const auto* document = label.findChild<QTextDocument*>();
    QRect area = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    const int height = static_cast<int>(std::ceil(document->documentLayout()->documentSize().height()));
    int top = area.top();
    if (label.alignment() & Qt::AlignVCenter) top += std::max((area.height() - height) / 2, 0);
    if (label.alignment() & Qt::AlignBottom) top += std::max(area.height() - height, 0);
    return top;
}

// The paper of `label`: its selection's, in the columns the selection covers
// on `line`, when it has one; else its own, read at its top left corner,
// which is room above the text.
inline Paper paperOf(const QLabel& label, const QImage& shown, const Line& line) {
    if (!label.hasSelectedText()) return {shown.pixel(0, 0)};
    const QPalette::ColorGroup group = label.hasFocus() ? QPalette::Active : QPalette::Inactive;
    const int start = label.selectionStart() - line.blockPosition;
    const int end = start + static_cast<int>(label.selectedText().size());
    const int from = std::max(start, line.line.textStart());
    const int to = std::min(end, line.line.textStart() + line.line.textLength());
    const int left = label.contentsRect().left() + label.margin() +
                     static_cast<int>(std::ceil(line.at.x() + line.line.cursorToX(from)));
    const int right = label.contentsRect().left() + label.margin() +
                      static_cast<int>(std::floor(line.at.x() + line.line.cursorToX(to)));
    return {label.palette().color(group, QPalette::Highlight).rgb(), left, right};
}

inline QColor inkOf(const QLabel& label) {
    if (label.hasSelectedText())
        return label.palette().color(label.hasFocus() ? QPalette::Active : QPalette::Inactive,
                                     QPalette::HighlightedText);
    return label.palette().color(label.isEnabled() ? QPalette::Active : QPalette::Disabled, label.foregroundRole());
}

// The label's first line: what the label's text document laid out there,
// or the whole text of a label without one.
inline QString firstLine(const QLabel& label) {
    const std::optional<Line> line = documentLine(label, false);
    return line ? line->text : label.text();
}

}  // namespace label_ink_detail

// Reads `label` as it stands on screen, then with its marked capitals bare
// (for a moment), and puts its text and its selection back.
inline InkRows capitalMarks(QLabel& label) {
    using namespace label_ink_detail;
    const QString text = label.text();
    const QString bareText = withoutCapitalMarks(text);
    const int selectionStart = label.selectionStart();
    const int selectionLength = static_cast<int>(label.selectedText().size());
    const QImage marked = onScreen(label);
    const std::optional<Line> line = documentLine(label, false);
    const Paper paper = line ? paperOf(label, marked, *line) : Paper{marked.pixel(0, 0)};
    const QColor ink = inkOf(label);
    const QString first = firstLine(label);
    label.setText(bareText);
    if (selectionStart >= 0) label.setSelection(selectionStart, selectionLength);
    QTest::qWait(150);
    const QImage bare = onScreen(label);
    label.setText(text);
    if (selectionStart >= 0) label.setSelection(selectionStart, selectionLength);
    QTest::qWait(150);

    int baseline = 0;
    const Paper uncut{paper.colour};
    return {rowsAbove(marked, bare, paper),
            rowsAbove(drawnUncut(label, first, ink, paper.colour, &baseline),
                      drawnUncut(label, withoutCapitalMarks(first), ink, paper.colour, &baseline), uncut)};
}

// Reads the rows of ink at and below the baseline of the last line of
// `label`, a label with a text document (selectable text), as it stands on
// screen.
inline InkRows inkBelowTheLastLine(const QLabel& label) {
    using namespace label_ink_detail;
    const std::optional<Line> line = documentLine(label, true);
    if (!line) return {};
    const QImage shown = onScreen(label);
    const Paper paper = paperOf(label, shown, *line);
    const int baseline =
        documentTop(label) + static_cast<int>(std::lround(line->at.y() + line->line.y() + line->line.ascent()));
    int uncutBaseline = 0;
    const QImage uncut = drawnUncut(label, line->text, inkOf(label), paper.colour, &uncutBaseline);
    return {rowsFrom(shown, baseline, paper), rowsFrom(uncut, uncutBaseline, Paper{paper.colour})};
}

struct Underscores {
    int count = 0;  // in the last line
    int whole = 0;  // of them, drawn as deep as the font draws one
    std::string describe() const {
        return std::to_string(whole) + " of " + std::to_string(count) + " underscores of the last line drawn whole";
    }
};

// Reads each underscore of the last line of `label` (a label with a text
// document, nothing of it selected) on screen, in the columns it covers
// and at least one column in from either side, where no other letter
// draws: whole when its lowest ink lies as far below the line's baseline as
// the font draws an underscore uncut, a row of rounding allowed.
inline Underscores underscoresOfTheLastLine(const QLabel& label) {
    using namespace label_ink_detail;
    const std::optional<Line> line = documentLine(label, true);
    if (!line) return {};
    const QImage shown = onScreen(label);
    const QRgb paper = shown.pixel(0, 0);
    const qreal baseline = documentTop(label) + line->at.y() + line->line.y() + line->line.ascent();
    int uncutBaseline = 0;
    const QImage uncut = drawnUncut(label, QStringLiteral("_"), inkOf(label), paper, &uncutBaseline);
    int uncutLowest = -1;
    for (int y = 0; y < uncut.height(); ++y)
        if (rowHasInk(uncut, y, Paper{paper})) uncutLowest = y;
    const int depth = uncutLowest - uncutBaseline;

    Underscores underscores;
    const qreal left = label.contentsRect().left() + label.margin() + line->at.x();
    for (int index = 0; index < line->text.size(); ++index) {
        if (line->text.at(index) != QLatin1Char('_')) continue;
        ++underscores.count;
        const int position = line->line.textStart() + index;
        const Paper columns{paper, static_cast<int>(std::ceil(left + line->line.cursorToX(position))) + 1,
                            static_cast<int>(std::floor(left + line->line.cursorToX(position + 1))) - 1};
        if (columns.right <= columns.left) continue;
        int lowest = -1;
        for (int y = 0; y < shown.height(); ++y)
            if (rowHasInk(shown, y, columns)) lowest = y;
        if (uncutLowest >= 0 && lowest >= static_cast<int>(std::floor(baseline)) + depth - 1) ++underscores.whole;
    }
    return underscores;
}

// The number of lines the label's text document laid out; none for a label
// without one.
inline int laidOutLines(const QLabel& label) {
    const auto* document = label.findChild<QTextDocument*>();
    int lines = 0;
    if (document)
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

// The number of lines `text` takes in `label` wrapped at word boundaries,
// as its text document lays it out at the label's width.
inline int wrappedLines(const QLabel& label, const QString& text) {
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const int width = label.contentsRect().width() - 2 * label.margin();
    int lines = 0;
    layout.beginLayout();
    for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
        next.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace vaderuzuze::testing
