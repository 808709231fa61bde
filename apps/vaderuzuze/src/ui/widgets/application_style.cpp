#include "ui/widgets/application_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QColor>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleOption>
#include <QStringList>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace vaderuzuze::ui {
namespace {

bool showsText(const QLabel& label) { return label.pixmap().isNull() && label.movie() == nullptr; }

// A label made exactly so high by its screen has its room counted in.
bool hasFixedHeight(const QLabel& label) { return label.minimumHeight() == label.maximumHeight(); }

// How far a font's ink reaches beyond its ascent (the marks of capitals)
// and below its descent (underscores and descenders), measured as it is
// drawn: the font's own figures may round it away. Fonts are few: each is
// measured once.
struct InkBeyond {
    int above = 0;
    int below = 0;
};

InkBeyond inkBeyond(const QFont& font) {
    static QHash<QString, InkBeyond> measured;
    const QString key = font.key();
    if (const auto found = measured.constFind(key); found != measured.constEnd()) return *found;
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("\u00C4\u00D6\u00DC\u00C9\u00C5_gjpqy,;\u00E7\u015F");
    QImage image(metrics.horizontalAdvance(text) + 2 * metrics.height(), 3 * metrics.height(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int baseline = metrics.height() + metrics.ascent();
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(metrics.height(), baseline, text);
    }
    const auto inked = [&image](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        return false;
    };
    int top = baseline;
    int bottom = baseline - 1;
    for (int y = 0; y < image.height(); ++y)
        if (inked(y)) {
            top = std::min(top, y);
            bottom = y;
        }
    const InkBeyond beyond{std::max(0, baseline - metrics.ascent() - top),
                           std::max(0, bottom + 1 - baseline - metrics.descent())};
    measured.insert(key, beyond);
    return beyond;
}

// Where a label draws its text document: the contents less the margin and
// indent, moved down as its vertical alignment asks (as QLabel lays it out).
QRect documentArea(const QLabel& label, const QTextDocument& document) {
    QRect area = label.contentsRect();
    const int margin = label.margin();
    area.adjust(margin, margin, -margin, -margin);
    const Qt::Alignment alignment = label.alignment();
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0)
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    if (indent > 0) {
        if (alignment & Qt::AlignLeft) area.setLeft(area.left() + indent);
        if (alignment & Qt::AlignRight) area.setRight(area.right() - indent);
        if (alignment & Qt::AlignTop) area.setTop(area.top() + indent);
        if (alignment & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
    }
    const qreal height = document.documentLayout()->documentSize().height();
    qreal below = 0;
    if (alignment & Qt::AlignVCenter) below = std::max((area.height() - height) / 2, qreal(0));
    if (alignment & Qt::AlignBottom) below = std::max(area.height() - height, qreal(0));
    return QRectF(area.x(), area.y() + below, area.width(), area.height()).toAlignedRect();
}

// Where a line of the document lies, in the document's own coordinates.
struct LaidLine {
    QTextBlock block;
    QTextLine line;
    QRectF rect;
};

std::optional<LaidLine> laidLine(const QTextDocument& document, const QTextBlock& block, bool last) {
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || layout == nullptr || layout->lineCount() == 0) return std::nullopt;
    const QTextLine line = layout->lineAt(last ? layout->lineCount() - 1 : 0);
    const QPointF at = document.documentLayout()->blockBoundingRect(block).topLeft() + layout->position();
    return LaidLine{block, line, line.rect().translated(at)};
}

// The part of `line` that the label's selection covers, from left to right
// in document coordinates; none where it covers nothing of it.
std::optional<std::pair<qreal, qreal>> selectedSpan(const QLabel& label, const LaidLine& laid) {
    if (!label.hasSelectedText()) return std::nullopt;
    const int start = label.selectionStart();
    const int end = start + static_cast<int>(label.selectedText().size());
    const int blockStart = laid.block.position();
    const int from = std::max(start, blockStart + laid.line.textStart());
    const int to = std::min(end, blockStart + laid.line.textStart() + laid.line.textLength());
    if (from >= to) return std::nullopt;
    const qreal origin = laid.rect.left() - laid.line.x();
    return std::pair{origin + laid.line.cursorToX(from - blockStart), origin + laid.line.cursorToX(to - blockStart)};
}

// A label whose text can be selected draws it as a text document clipped
// to the document, whatever room lies around it: the marks above the first
// line and the underscores and descenders below the last are drawn here,
// into that room, as the label draws its text. Selected text is drawn in
// the selection's colours over its background: the label's own drawing
// gives them to the line only, and would leave white marks on the window.
void drawAroundTheDocument(QLabel& label, QTextDocument& document) {
    const QRect area = documentArea(label, document);
    const qreal height = document.documentLayout()->documentSize().height();
    // As far as the ink goes, and no further: a selection's background
    // does not reach into the rest of a label taller than its text.
    const int above = std::min(area.top(), std::max(accentRoom(label), inkBeyond(label.font()).above));
    const int below = std::min(label.height() - area.top() - static_cast<int>(std::ceil(height)),
                               descentRoom(label));
    QStyleOption option;
    option.initFrom(&label);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    if (label.foregroundRole() != QPalette::Text && label.isEnabled())
        context.palette.setColor(QPalette::Text, context.palette.color(label.foregroundRole()));
    // As the label's own selection: active while it has the focus.
    const QPalette::ColorGroup group = label.hasFocus() ? QPalette::Active : QPalette::Inactive;
    QAbstractTextDocumentLayout::PaintContext selected = context;
    selected.palette.setColor(QPalette::Text, option.palette.color(group, QPalette::HighlightedText));

    struct Strip {
        std::optional<LaidLine> line;
        QRectF rect;
    };
    const Strip strips[] = {
        {laidLine(document, document.firstBlock(), false), QRectF(0, -above, area.width(), above)},
        {laidLine(document, document.lastBlock(), true), QRectF(0, height, area.width(), below)},
    };
    QPainter painter(&label);
    painter.translate(area.topLeft());
    const auto draw = [&](QAbstractTextDocumentLayout::PaintContext drawing, const QRectF& lineRect,
                          const QRegion& clip) {
        // Only the strip's own line reaches into it: the document's other
        // lines are left out, not drawn again under the clip.
        drawing.clip = lineRect.united(clip.boundingRect());
        painter.save();
        painter.setClipRegion(clip);
        document.documentLayout()->draw(&painter, drawing);
        painter.restore();
    };
    for (const Strip& strip : strips) {
        if (!strip.line || strip.rect.height() <= 0) continue;
        QRegion unselected(strip.rect.toAlignedRect());
        if (const auto span = selectedSpan(label, *strip.line)) {
            const QRect covered =
                QRectF(span->first, strip.rect.top(), span->second - span->first, strip.rect.height()).toAlignedRect();
            painter.fillRect(covered, option.palette.brush(group, QPalette::Highlight));
            draw(selected, strip.line->rect, QRegion(covered));
            unselected -= QRegion(covered);
        }
        draw(context, strip.line->rect, unselected);
    }
}

class ApplicationStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->fillRect(bar->rect, bar->palette.window());
        // The arrows as the desktop draws them, without its track.
        QStyleOptionSlider arrows = *bar;
        arrows.subControls &= (SC_ScrollBarAddLine | SC_ScrollBarSubLine);
        if (arrows.subControls) QProxyStyle::drawComplexControl(control, &arrows, painter, widget);

        const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        if (!(bar->subControls & SC_ScrollBarSlider) || handle.isEmpty() || bar->maximum == bar->minimum) return;
        QColor colour = bar->palette.color(QPalette::WindowText);
        const bool touched = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_Sunken | State_MouseOver));
        colour.setAlphaF(!(bar->state & State_Enabled) ? 0.15f : touched ? 0.55f : 0.38f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        const QRectF shape = QRectF(handle).adjusted(2.5, 1.5, -2.5, -1.5);
        const qreal radius = std::min(shape.width(), shape.height()) / 2.0;
        painter->drawRoundedRect(shape, radius, radius);
        painter->restore();
    }

    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        auto* label = qobject_cast<QLabel*>(widget);
        if (label == nullptr) return;
        // Its text may become selectable later.
        label->installEventFilter(this);
        if (!showsText(*label) || hasFixedHeight(*label)) return;
        const QMargins margins = label->contentsMargins();
        const int above = std::max(margins.top(), accentRoom(*label));
        const int below = std::max(margins.bottom(), descentRoom(*label));
        if (above != margins.top() || below != margins.bottom())
            label->setContentsMargins(margins.left(), above, margins.right(), below);
    }

    void unpolish(QWidget* widget) override {
        widget->removeEventFilter(this);
        QProxyStyle::unpolish(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return QProxyStyle::eventFilter(watched, event);
        auto* label = qobject_cast<QLabel*>(watched);
        // Only a label whose text is a document (selectable, or rich text)
        // has one among its children.
        auto* document = label != nullptr ? label->findChild<QTextDocument*>() : nullptr;
        if (document == nullptr || !showsText(*label)) return false;
        // The label draws itself first: that brings its document up to date.
        static_cast<QObject*>(label)->event(event);
        drawAroundTheDocument(*label, *document);
        return true;
    }
};

}  // namespace

int accentRoom(const QLabel& label) { return std::max(2, label.fontMetrics().height() / 8); }

int descentRoom(const QLabel& label) { return inkBeyond(label.font()).below; }

int linesHeight(const QLabel& label, int lines) {
    static QHash<QString, int> measured;
    lines = std::max(1, lines);
    const QFont font = label.font();
    const QString key = font.key() + QLatin1Char('/') + QString::number(lines);
    if (const auto found = measured.constFind(key); found != measured.constEnd()) return *found;
    // Lines of one letter each, broken as wrapping breaks them. Selectable
    // text is a text document, which gives each line a whole number of
    // pixels; plain text stacks its lines by the font's unrounded height.
    // Either may take up to a pixel a line more than the line spacing of
    // the font's rounded metrics, which cut the last line's descenders.
    QStringList letters;
    for (int line = 0; line < lines; ++line) letters << QStringLiteral("x");
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setPlainText(letters.join(QChar::LineSeparator));
    const qreal stacked = document.documentLayout()->documentSize().height();
    const qreal plain = QFontMetricsF(font)
                            .boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                          letters.join(QLatin1Char('\n')))
                            .height();
    const int height = static_cast<int>(std::ceil(std::max(stacked, plain)));
    measured.insert(key, height);
    return height;
}

void useApplicationStyle(QApplication& application) {
    // A new style of the desktop's kind underneath: the application owns
    // its style and deletes the one it replaces.
    application.setStyle(new ApplicationStyle(QApplication::style()->name()));
}

}  // namespace vaderuzuze::ui
