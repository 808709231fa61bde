#pragma once
// The buttons of the filing screens: a compact label on a rounded, softly
// tinted plate. The prominent variant (the one main action) is a plate in
// the full primary colour; the plain variant is a faint tint with a thin
// border, deeper while it marks the chosen option of a group. Every colour
// and opacity comes from one pure function, so that the drawing follows the
// button's pressed and enabled state and the window's appearance at each
// paint without keeping any of it.
#include <QColor>
#include <QProxyStyle>

class QPalette;
class QPushButton;

namespace vaderuzuze::ui {

// What one paint of such a button looks like; opacities of the primary
// colour, and of the whole button.
struct ButtonAppearance {
    double plateOpacity = 0;
    double borderOpacity = 0;
    // The label in the primary colour; otherwise in its opposite (the
    // prominent label: white in the light appearance, black in the dark).
    bool labelInPrimary = true;
    bool labelWhite = false;
    double wholeOpacity = 1;

    friend bool operator==(const ButtonAppearance&, const ButtonAppearance&) = default;
};

ButtonAppearance buttonAppearance(bool prominent, bool selected, bool enabled, bool pressed, bool dark);

// The appearance is dark when the window colour is: Qt 6.4 has no colour
// scheme query of its own.
bool isDarkAppearance(const QPalette& palette);
// The colour text is drawn in, which the plates and borders are tinted with.
QColor primaryColor(const QPalette& palette);

class VaderuzuzeButtonStyle final : public QProxyStyle {
    Q_OBJECT

public:
    VaderuzuzeButtonStyle(bool prominent, bool selected);

    bool prominent() const noexcept { return prominent_; }
    bool selected() const noexcept { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

    // Gives the button this style (owned by the button), its font, and no
    // part in the Enter key: none of these buttons is a default button.
    static VaderuzuzeButtonStyle* apply(QPushButton* button, bool prominent, bool selected = false);
    // The style a button was given by apply(), if any.
    static VaderuzuzeButtonStyle* of(const QPushButton* button);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;

private:
    bool prominent_;
    bool selected_;
};

}  // namespace vaderuzuze::ui
