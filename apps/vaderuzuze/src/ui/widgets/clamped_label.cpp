#include "ui/widgets/clamped_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

// Lays the text out the way a word-wrapping label does: at word
// boundaries, and anywhere inside a word wider than the line.
struct Lines {
    int count = 0;
    int startOfLast = 0;  // where the line after the allowed ones begins
};

Lines layOut(const QString& text, const QFont& font, int width, int allowed) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Lines lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.count == allowed - 1) lines.startOfLast = line.textStart();
        ++lines.count;
    }
    layout.endLayout();
    return lines;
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
    if (lines.count <= maximumLines_) return fullText_;
    const QString kept = fullText_.left(lines.startOfLast);
    const QString rest = fullText_.mid(lines.startOfLast);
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
    const int lines = std::min(layOut(fullText_, font(), width, maximumLines_).count, maximumLines_);
    return std::max(1, lines) * fontMetrics().lineSpacing() + contentsMargins().top() + contentsMargins().bottom();
}

QSize ClampedLabel::sizeHint() const {
    const int width = std::min(fontMetrics().horizontalAdvance(fullText_), 60 * fontMetrics().averageCharWidth());
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit.
    return {4 * fontMetrics().averageCharWidth(), fontMetrics().lineSpacing()};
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
