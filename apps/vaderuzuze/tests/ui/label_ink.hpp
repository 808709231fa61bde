#pragma once
// Whether a label on screen shows the marks above its capitals (the dots of
// "Ü", the accent of "É", the ring of "Å"), read from the pixels: the rows
// of ink the label shows above the top of its letters, against the rows the
// font draws there when nothing cuts them.
#include <QAbstractTextDocumentLayout>
#include <QColor>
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

#include <algorithm>
#include <cstdlib>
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

struct MarkRows {
    int shown = 0;  // on screen
    int drawn = 0;  // by the font, uncut
    std::string describe() const {
        return "shown " + std::to_string(shown) + " of " + std::to_string(drawn) + " rows of marks";
    }
};

namespace capital_marks_detail {

inline bool isInk(QRgb pixel, QRgb paper) {
    return std::max({std::abs(qRed(pixel) - qRed(paper)), std::abs(qGreen(pixel) - qGreen(paper)),
                     std::abs(qBlue(pixel) - qBlue(paper))}) > 24;
}

inline int firstInkRow(const QImage& image, QRgb paper) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image.pixel(x, y), paper)) return y;
    return image.height();
}

// The rows above the bare text's first ink that hold ink in the marked one.
inline int rowsAbove(const QImage& marked, const QImage& bare, QRgb paper) {
    const int top = firstInkRow(bare, paper);
    int rows = 0;
    for (int y = 0; y < std::min(top, marked.height()); ++y)
        for (int x = 0; x < marked.width(); ++x)
            if (isInk(marked.pixel(x, y), paper)) {
                ++rows;
                break;
            }
    return rows;
}

inline QImage onScreen(const QLabel& label) {
    const QPoint at = label.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), label.width(), label.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline QImage drawnUncut(const QLabel& label, const QString& text, const QColor& ink, QRgb paper) {
    const QFontMetrics metrics(label.font());
    QImage image(metrics.horizontalAdvance(text) + 8, 3 * metrics.height(), QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setFont(label.font());
    painter.setPen(ink);
    painter.drawText(4, metrics.height() + metrics.ascent(), text);
    return image;
}

// The label's first line: what the label's text document laid out there,
// or the whole text of a label without one.
inline QString firstLine(const QLabel& label) {
    const auto* document = label.findChild<QTextDocument*>();
    if (!document) return label.text();
    const QTextBlock block = document->firstBlock();
    if (!block.layout() || block.layout()->lineCount() == 0) return label.text();
    const QTextLine line = block.layout()->lineAt(0);
    return block.text().mid(line.textStart(), line.textLength());
}

}  // namespace capital_marks_detail

// Reads `label` as it stands on screen, then with its marked capitals bare
// (for a moment), and puts its text back.
inline MarkRows capitalMarks(QLabel& label) {
    using namespace capital_marks_detail;
    const QString text = label.text();
    const QString bareText = withoutCapitalMarks(text);
    const QImage marked = onScreen(label);
    // The label's top left corner is its room above the text: paper.
    const QRgb paper = marked.pixel(0, 0);
    label.setText(bareText);
    QTest::qWait(150);
    const QImage bare = onScreen(label);
    label.setText(text);
    QTest::qWait(150);

    const QPalette::ColorGroup group = label.isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor ink = label.palette().color(group, label.foregroundRole());
    const QString line = firstLine(label);
    return {rowsAbove(marked, bare, paper), rowsAbove(drawnUncut(label, line, ink, paper),
                                                       drawnUncut(label, withoutCapitalMarks(line), ink, paper), paper)};
}

}  // namespace vaderuzuze::testing
