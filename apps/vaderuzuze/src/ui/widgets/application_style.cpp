#include "ui/widgets/application_style.hpp"

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace vaderuzuze::ui {
namespace {

// Labels that wrap draw their text from the top of their contents; room
// above it keeps what stands above the font's ascent. (A label whose text
// can be selected clips to its text document instead, which such room does
// not reach.)
bool drawsFromItsTop(const QLabel& label) { return label.wordWrap(); }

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
        if (label == nullptr || !drawsFromItsTop(*label)) return;
        const QMargins margins = label->contentsMargins();
        const int room = accentRoom(*label);
        if (margins.top() < room) label->setContentsMargins(margins.left(), room, margins.right(), margins.bottom());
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
