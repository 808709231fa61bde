// The filing screens' button style: one table over the pure appearance
// function, the dark appearance test on palettes, and the style on a real
// button, painted.
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

#include "ui/widgets/vaderuzuze_button_style.hpp"

namespace vaderuzuze {
namespace {

using ui::ButtonAppearance;
using ui::buttonAppearance;

// Each row lists the five inputs, then the five expected values. The rows also fix which state
// wins: disabled outranks pressed, so a prominent button that is both has whole opacity 0.35, not
// 0.75. The plate follows its own rule, because a plain disabled button that is pressed still gets
// the deeper 0.14.
TEST(VaderuzuzeButtonStyle, EveryVariantAndStateAsOneTable) {
    struct Case {
        bool prominent, selected, enabled, pressed, dark;
        double plate, border;
        bool labelInPrimary, labelWhite;
        double whole;
    };
    const std::vector<Case> cases{
        // prominent: full plate, no border, the label opposite the primary colour
        {true, false, true, false, false, 1.0, 0.0, false, true, 1.0},
        {true, false, true, false, true, 1.0, 0.0, false, false, 1.0},
        {true, true, true, false, false, 1.0, 0.0, false, true, 1.0},
        {true, false, true, true, false, 1.0, 0.0, false, true, 0.75},
        {true, true, true, true, true, 1.0, 0.0, false, false, 0.75},
        {true, false, false, false, false, 1.0, 0.0, false, true, 0.35},
        {true, false, false, true, true, 1.0, 0.0, false, false, 0.35},
        // plain, not selected: pressing deepens the plate
        {false, false, true, false, false, 0.055, 0.07, true, false, 1.0},
        {false, false, true, true, false, 0.14, 0.07, true, false, 0.75},
        {false, false, true, false, true, 0.055, 0.07, true, false, 1.0},
        {false, false, false, false, false, 0.055, 0.07, true, false, 0.35},
        {false, false, false, true, false, 0.14, 0.07, true, false, 0.35},
        // plain, selected: the deeper plate and border, pressed or not
        {false, true, true, false, false, 0.14, 0.22, true, false, 1.0},
        {false, true, true, true, true, 0.14, 0.22, true, false, 0.75},
        {false, true, false, true, false, 0.14, 0.22, true, false, 0.35},
    };
    for (const Case& row : cases) {
        const ButtonAppearance look = buttonAppearance(row.prominent, row.selected, row.enabled, row.pressed, row.dark);
        // The checks below don't end the loop when one fails, so the trace is what tells which row
        // a failure belongs to.
        SCOPED_TRACE(::testing::Message() << "prominent " << row.prominent << " selected " << row.selected
                                          << " enabled " << row.enabled << " pressed " << row.pressed << " dark "
                                          << row.dark);
        EXPECT_DOUBLE_EQ(look.plateOpacity, row.plate);
        EXPECT_DOUBLE_EQ(look.borderOpacity, row.border);
        EXPECT_EQ(look.labelInPrimary, row.labelInPrimary);
        EXPECT_EQ(look.labelWhite, row.labelWhite);
        EXPECT_DOUBLE_EQ(look.wholeOpacity, row.whole);
    }
}

// Starts from the application's palette so that the other roles keep usable colours, and replaces
// only the window and its text.
QPalette paletteWithWindow(const QColor& window, const QColor& text) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

// The last two greys straddle the limit: 127 of 255 is about 0.498 and counts as dark, 128 of 255
// is about 0.502 and counts as light. The first two lie well to either side.
TEST(VaderuzuzeButtonStyle, TheAppearanceIsDarkBelowHalfLightness) {
    EXPECT_FALSE(ui::isDarkAppearance(paletteWithWindow(QColor(0xEC, 0xEC, 0xEC), Qt::black)));
    EXPECT_TRUE(ui::isDarkAppearance(paletteWithWindow(QColor(0x2A, 0x2A, 0x2A), Qt::white)));
    // With saturation 0 the hue has no effect, so the lightness is exactly the number given.
    EXPECT_TRUE(ui::isDarkAppearance(paletteWithWindow(QColor::fromHsl(0, 0, 127), Qt::white)));
    EXPECT_FALSE(ui::isDarkAppearance(paletteWithWindow(QColor::fromHsl(0, 0, 128), Qt::black)));
}

TEST(VaderuzuzeButtonStyle, AProminentButtonIsPaintedInThePrimaryColourWithTheOppositeLabel) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPushButton button(QStringLiteral("Akzeptieren"));
        // The window text is white in the dark run and black in the light one, the same colours
        // the painted plate is compared with below.
        button.setPalette(dark ? paletteWithWindow(QColor(0x20, 0x20, 0x20), Qt::white)
                               : paletteWithWindow(QColor(0xF0, 0xF0, 0xF0), Qt::black));
        // The test keeps a plain pointer and never deletes the style; looking it up through the
        // button must lead to the same object.
        ui::VaderuzuzeButtonStyle* style = ui::VaderuzuzeButtonStyle::apply(&button, true);
        EXPECT_EQ(ui::VaderuzuzeButtonStyle::of(&button), style);
        EXPECT_TRUE(style->prominent());
        EXPECT_FALSE(button.autoDefault());
        EXPECT_EQ(button.font().pixelSize(), 13);
        // The label and its padding of 14 and 9 on each side.
        EXPECT_EQ(button.sizeHint().width(), button.fontMetrics().horizontalAdvance(button.text()) + 28);
        EXPECT_EQ(button.sizeHint().height(), button.fontMetrics().height() + 18);

        // At exactly the hinted size the padding around the label is known, which the pixel
        // positions below depend on. Grabbing paints the button without showing it.
        button.resize(button.sizeHint());
        const QImage image = button.grab().toImage();
        // Row 3 lies inside the 9 pixels of padding above the label, so the middle column meets
        // the plate there and not a letter.
        const QColor plate = image.pixelColor(image.width() / 2, 3);
        const QColor primary = dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_EQ(plate.rgb(), primary.rgb());
        // Somewhere in the label, the opposite colour.
        bool opposite = false;
        // Walks the middle row between the side paddings. Smoothed letter edges are blends of both
        // colours, so one pixel of the pure opposite colour is enough and no particular position
        // is expected.
        for (int x = 14; x < image.width() - 14; ++x)
            opposite |= image.pixelColor(x, image.height() / 2).rgb() == (dark ? QColor(Qt::black) : QColor(Qt::white)).rgb();
        EXPECT_TRUE(opposite);
    }
}

}  // namespace
}  // namespace vaderuzuze
