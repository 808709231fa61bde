/*
 * Makes plain-text labels and gives widgets their size, weight and colour. The style functions
 * read the widget's present font or palette, change a few values and set it back, so they can be
 * combined, but the order counts and scaling adds up over repeated calls. Colours are copied into
 * the palette when a function runs and do not follow a later change of the desktop's colours.
 */
#include "ui/widgets/text_styles.hpp"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QPushButton>
#include <QSizePolicy>
#include <QTextDocument>

#include <algorithm>
#include <string>

#include "ui/widgets/application_style.hpp"

namespace vaderuzuze::ui {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // A new label guesses from the text whether it is markup; setting the format first means the
    // text is never put to that guess.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* selectableLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    makeBold(label);
    return label;
}

QString plainToolTip(const QString& text) {
    // Escaping every text is not enough: an escaped text that no longer
    // looks like markup is shown as it stands, "&" as "&amp;".
    if (!Qt::mightBeRichText(text)) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
}

QString displayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

void reserveLines(QLabel* label, int lines) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int above = accentRoom(*label);
    const QMargins margins = label->contentsMargins();
    // The bottom margin keeps the larger of what the label had and what descenders need, while the
    // top margin is replaced by the accents' room.
    const int below = std::max(margins.bottom(), descentRoom(*label));
    label->setContentsMargins(margins.left(), above, margins.right(), below);
    // With 2 pixels above, 34 for the lines and 3 below, the height is fixed at 39. It is not
    // worked out again when the font changes later.
    label->setFixedHeight(above + linesHeight(*label, lines) + below);
    QSizePolicy policy = label->sizePolicy();
    // Without this a layout would give the space of a hidden label to its neighbours.
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
}

void makeSmall(QWidget* widget) {
    QFont font = widget->font();
    // Works on fonts sized in points: one sized in pixels, as VaderuzuzeButtonStyle::apply sets
    // it, reports -1 here. Two calls shrink twice, 10 points to 8.5 and then to 7.225.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

void makeSecondary(QWidget* widget) {
    // Only the role changes, so a label styled this way no longer shows a colour that
    // setTextColour puts into WindowText.
    widget->setForegroundRole(QPalette::PlaceholderText);
}

void makeHeading(QWidget* widget, double scale) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

void makeBold(QWidget* widget, double scale) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::Bold);
    widget->setFont(font);
}

namespace {

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Labels, buttons and text fields read different roles, so all three are set. No group is
    // named, so the disabled state takes the colour too.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace

void makeAccent(QWidget* widget) { setTextColour(widget, accentColor()); }

void makeOrange(QWidget* widget) { setTextColour(widget, orangeColor()); }

void makePrimaryTint(QWidget* widget) {
    QPalette palette = widget->palette();
    QColor selection = palette.color(QPalette::Active, QPalette::WindowText);
    selection.setAlphaF(0.14f);
    // Both groups get the same tint, so the selection looks alike whether or not its window is
    // active.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::WindowText));
    }
    widget->setPalette(palette);
}

namespace {

// The accent colours, only while the button can be pressed: disabled, it
// looks like every other disabled button.
void paintInAccent(QPushButton* button) {
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, accentColor());
        // Taken from the application's palette like the accent itself, so the label keeps the
        // colour meant to be read on that background.
        palette.setColor(group, QPalette::ButtonText, QGuiApplication::palette().color(QPalette::HighlightedText));
    }
    button->setPalette(palette);
}

}  // namespace

void makeProminent(QPushButton* button) {
    paintInAccent(button);
    // Otherwise a dialog could make this button its default once it has the focus, and Enter would
    // press it.
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
}

void setOfferedFirst(QPushButton* button, bool offered) {
    // A button never offered has no such property, which reads as false, so a first call with
    // false leaves its palette alone.
    if (button->property("offeredFirst").toBool() == offered) return;
    button->setProperty("offeredFirst", offered);
    if (!offered) {
        // Clears every colour set on the button itself, also one from makeAccent or makeOrange.
        button->setPalette(QPalette());
        return;
    }
    paintInAccent(button);
}

QColor accentColor() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight); }

QColor orangeColor() { return QColor(0xE0, 0x7A, 0x10); }

}  // namespace vaderuzuze::ui
