/*
 * Draws push buttons as rounded, tinted plates and works out their size. apply() gives a button
 * its own style object, which holds the two lasting choices, prominent and selected. At each paint
 * drawControl reads the enabled and pressed state and the palette from the style option, has
 * buttonAppearance turn them into opacities, and paints plate, focus ring, icon and label in that
 * order. Other controls go on to the base style.
 */
#include "ui/widgets/vaderuzuze_button_style.hpp"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QStyleOptionButton>

#include <algorithm>

namespace vaderuzuze::ui {
namespace {

// The paddings and the icon spacing serve both drawControl and sizeFromContents; were the two to
// differ, labels would be cut off or sit in too much room.
constexpr int kHorizontalPadding = 14;
constexpr int kVerticalPadding = 9;
constexpr double kCornerRadius = 10;
constexpr int kLabelPixelSize = 13;
constexpr int kIconSpacing = 6;

}  // namespace

ButtonAppearance buttonAppearance(bool prominent, bool selected, bool enabled, bool pressed, bool dark) {
    ButtonAppearance appearance;
    // A prominent button ignores `selected`, and a press shows only in the whole opacity.
    if (prominent) {
        appearance.plateOpacity = 1.0;
        appearance.borderOpacity = 0.0;
        appearance.labelInPrimary = false;
        appearance.labelWhite = !dark;
    } else {
        // Pressed and selected share the deeper plate; only selected also strengthens the border.
        appearance.plateOpacity = pressed || selected ? 0.14 : 0.055;
        appearance.borderOpacity = selected ? 0.22 : 0.07;
    }
    // Disabled wins over pressed, not multiplied with it.
    appearance.wholeOpacity = !enabled ? 0.35 : pressed ? 0.75 : 1.0;
    // A button both disabled and pressed gets 0.35, not 0.35 * 0.75.
    return appearance;
}

// Lightness runs from 0 to 255, so 128 splits it in the middle.
bool isDarkAppearance(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// The active group is read even for a disabled button, so that its fading comes from wholeOpacity
// alone.
QColor primaryColor(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::WindowText); }

VaderuzuzeButtonStyle::VaderuzuzeButtonStyle(bool prominent, bool selected)
    : prominent_(prominent), selected_(selected) {}

VaderuzuzeButtonStyle* VaderuzuzeButtonStyle::apply(QPushButton* button, bool prominent, bool selected) {
    auto* style = new VaderuzuzeButtonStyle(prominent, selected);
    // setStyle leaves ownership with the caller; as the button's child, the style is deleted with
    // it.
    style->setParent(button);
    button->setStyle(style);
    QFont font = button->font();
    font.setPixelSize(kLabelPixelSize);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setDefault(false);
    return style;
}

VaderuzuzeButtonStyle* VaderuzuzeButtonStyle::of(const QPushButton* button) {
    // Null when the button draws with any other style.
    return qobject_cast<VaderuzuzeButtonStyle*>(button->style());
}

void VaderuzuzeButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || button == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool enabled = (option->state & State_Enabled) != 0;
    const bool pressed = (option->state & State_Sunken) != 0;
    const ButtonAppearance look =
        buttonAppearance(prominent_, selected_, enabled, pressed, isDarkAppearance(option->palette));
    const QColor primary = primaryColor(option->palette);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Multiplies with the alphas below: a pressed plain plate ends at 0.75 * 0.14 = 0.105. The
    // focus ring, icon and label fade along.
    painter->setOpacity(look.wholeOpacity);

    // Half a pixel inwards, the one-pixel border lies wholly within the rectangle: at a width of
    // 100 its line runs at 0.5 and 99.5 and covers 0 to 100.
    const QRectF plateRect = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor plate = primary;
    plate.setAlphaF(static_cast<float>(look.plateOpacity));
    QColor border = primary;
    border.setAlphaF(static_cast<float>(look.borderOpacity));
    painter->setPen(look.borderOpacity > 0 ? QPen(border, 1.0) : Qt::NoPen);
    painter->setBrush(plate);
    painter->drawRoundedRect(plateRect, kCornerRadius, kCornerRadius);

    // Keyboard users must see where they are.
    if (option->state & State_HasFocus) {
        QColor ring = option->palette.color(QPalette::Highlight);
        painter->setPen(QPen(ring, 2.0));
        painter->setBrush(Qt::NoBrush);
        // The ring's pen is two pixels wide, so an inset of one keeps it inside the rectangle.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
    }

    const QColor label = look.labelInPrimary ? primary : look.labelWhite ? QColor(Qt::white) : QColor(Qt::black);
    const QRect inner = option->rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding,
                                              -kVerticalPadding);
    const QFontMetrics metrics = option->fontMetrics;
    const int textWidth = metrics.horizontalAdvance(button->text);
    const bool hasIcon = !button->icon.isNull();
    const int iconWidth = hasIcon ? button->iconSize.width() + (button->text.isEmpty() ? 0 : kIconSpacing) : 0;
    // Icon and text are centred as one block. With 100 pixels inside the padding, a text of 50 and
    // an icon of 16 plus 6 spacing, 14 stay free on each side. Content too wide starts at the left
    // padding instead of before it.
    int x = inner.left() + std::max(0, (inner.width() - textWidth - iconWidth) / 2);
    if (hasIcon) {
        const QSize iconSize = button->iconSize;
        const QRect iconRect(x, inner.top() + (inner.height() - iconSize.height()) / 2, iconSize.width(),
                             iconSize.height());
        button->icon.paint(painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        x += iconWidth;
    }
    painter->setPen(label);
    // QRect::right() is the last pixel inside, hence the + 1 for the full remaining width.
    painter->drawText(QRect(x, inner.top(), inner.right() - x + 1, inner.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, button->text);
    painter->restore();
}

QSize VaderuzuzeButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                              const QSize& contentsSize, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || button == nullptr)
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    const QFontMetrics metrics = option->fontMetrics;
    int width = metrics.horizontalAdvance(button->text);
    int height = metrics.height();
    if (!button->icon.isNull()) {
        width += button->iconSize.width() + (button->text.isEmpty() ? 0 : kIconSpacing);
        height = std::max(height, button->iconSize.height());
    }
    // The size handed in is not used. A text of 50 by 16 with a 16-pixel icon gives 50 + 22 + 28 =
    // 100 by 16 + 18 = 34.
    return {width + 2 * kHorizontalPadding, height + 2 * kVerticalPadding};
}

}  // namespace vaderuzuze::ui
