#include "ui/widgets/clamped_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "ui/widgets/application_style.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

// Lays the text out the way a word-wrapping label draws it: at word
// boundaries only, a word wider than the line running past its end. The
// text fits when it takes at most the allowed lines and none runs past;
// otherwise it is cut at the first line that runs past, or at the last
// allowed one, and that line ends in "…".
struct Lines {
    bool fits = true;
    int cutAt = 0;  // where the line that ends in "…" begins
    int shown = 0;  // lines
};

Lines layOut(const QString& text, const QFont& font, int width, int allowed) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    Lines lines;
    int lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.shown == allowed) {
            // More lines than allowed: the last allowed one takes the rest.
            lines.fits = false;
            lines.cutAt = lastStart;
            break;
        }
        ++lines.shown;
        lastStart = line.textStart();
        if (line.naturalTextWidth() > width) {
            lines.fits = false;
            lines.cutAt = lastStart;
            break;
        }
    }
    layout.endLayout();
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

}  // namespace

ClampedLabel::ClampedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !shown_.isNull()) return;
    fullText_ = text;
    setPlainToolTip(this, text);
    setAccessibleName(text);
    refit();
}

QString ClampedLabel::clamped(int width) const {
    if (width <= 0) return fullText_;
    const Lines lines = layOut(fullText_, font(), width, maximumLines_);
    if (lines.fits) return fullText_;
    const QString kept = fullText_.left(lines.cutAt);
    const QString rest = fullText_.mid(lines.cutAt);
    // Elided text never wraps again: its width is at most the line's.
    return kept + fontMetrics().elidedText(rest, Qt::ElideRight, width);
}

void ClampedLabel::refit() {
    // A label not shown has no width of its own yet: it holds the whole
    // text until it is shown and laid out.
    const QString next = isVisible() ? clamped(contentsRect().width()) : fullText_;
    if (next == shown_) return;
    shown_ = next;
    setText(shown_);
}

int ClampedLabel::heightForWidth(int width) const {
    const Lines lines = layOut(fullText_, font(), width, maximumLines_);
    return linesHeight(*this, lines.shown) + contentsMargins().top() + contentsMargins().bottom();
}

QSize ClampedLabel::sizeHint() const {
    // As high as the most lines the text takes at any width: a layout
    // aligned to its top is given no more than its preferred height, and
    // where the text wraps at a narrower width than this one the rows it
    // lacks would be taken from the last line's bottom.
    const int width = std::min(fontMetrics().horizontalAdvance(fullText_), 60 * fontMetrics().averageCharWidth());
    return {width, heightForWidth(std::max(1, widestPart(fullText_, font())))};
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
    if (event->type() == QEvent::FontChange) refit();
}

}  // namespace vaderuzuze::ui
