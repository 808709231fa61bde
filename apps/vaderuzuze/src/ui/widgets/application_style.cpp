#include "ui/widgets/application_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleOptionSlider>
#include <QTextDocument>

#include <algorithm>

namespace vaderuzuze::ui {
namespace {

bool showsText(const QLabel& label) { return label.pixmap().isNull() && label.movie() == nullptr; }

// A label made exactly so high by its screen has its room counted in.
bool hasFixedHeight(const QLabel& label) { return label.minimumHeight() == label.maximumHeight(); }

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

// A label whose text can be selected draws it as a text document clipped
// to the document's top, whatever room lies above: the marks above the
// first line are drawn here, into that room, as the label draws its text.
void drawAboveTheDocument(QLabel& label, QTextDocument& document) {
    const QRect area = documentArea(label, document);
    if (area.top() <= 0) return;
    QStyleOption option;
    option.initFrom(&label);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    if (label.foregroundRole() != QPalette::Text && label.isEnabled())
        context.palette.setColor(QPalette::Text, context.palette.color(label.foregroundRole()));
    // Only the first line reaches into the room: the document's other
    // lines are left out, not drawn again under the clip.
    context.clip = QRectF(0, -area.top(), area.width(),
                          area.top() + document.documentMargin() + label.fontMetrics().lineSpacing());
    QPainter painter(&label);
    painter.translate(area.topLeft());
    painter.setClipRect(QRect(0, -area.top(), area.width(), area.top()));
    document.documentLayout()->draw(&painter, context);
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
        const int room = accentRoom(*label);
        if (margins.top() < room) label->setContentsMargins(margins.left(), room, margins.right(), margins.bottom());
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
        drawAboveTheDocument(*label, *document);
        return true;
    }
};

}  // namespace

int accentRoom(const QLabel& label) { return std::max(2, label.fontMetrics().height() / 8); }

void useApplicationStyle(QApplication& application) {
    // A new style of the desktop's kind underneath: the application owns
    // its style and deletes the one it replaces.
    application.setStyle(new ApplicationStyle(QApplication::style()->name()));
}

}  // namespace vaderuzuze::ui
