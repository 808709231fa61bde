// A clamped label on a real widget, swept a pixel at a time over the widths
// its screens give it: the text it shows is measured as QLabel itself lays
// it out to draw it, never by the label's own fitting.
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

const QChar kEllipsis(0x2026);

// The height QLabel's own layout gives the label's text at its width, its
// room above and below left out: its text document when the text can be
// selected, the painter's word wrap otherwise, as it draws the text.
int drawnTextHeight(const QLabel& label) {
    const QMargins margins = label.contentsMargins();
    return label.QLabel::heightForWidth(label.width()) - margins.top() - margins.bottom();
}

// The lines the label draws its shown text in: the fewest lines of one
// letter each that a label of the same kind draws as high.
int drawnLines(const QLabel& label) {
    QLabel lines;
    lines.setFont(label.font());
    lines.setTextFormat(Qt::PlainText);
    lines.setWordWrap(true);
    lines.setTextInteractionFlags(label.textInteractionFlags());
    lines.setContentsMargins(label.contentsMargins());
    lines.resize(label.size());
    const int height = drawnTextHeight(label);
    QStringList letters{QStringLiteral("x")};
    while (true) {
        lines.setText(letters.join(QLatin1Char('\n')));
        if (drawnTextHeight(lines) >= height || letters.size() > 10) return static_cast<int>(letters.size());
        letters << QStringLiteral("x");
    }
}

TEST(ClampedLabel, TheShownTextKeepsToItsLinesAndEndsInAnEllipsisAtEveryWidth) {
    struct Font {
        const char* name;
        int pixels;
        QFont::Weight weight;
    };
    // A comparison row's names and a caption's status line.
    const Font fonts[] = {{"name", 15, QFont::DemiBold}, {"caption", 11, QFont::Normal}};
    const char* const texts[] = {
        "2018-03-05 Lieferant GmbH Rechnung Zahlung f\u00E4llig Quittung_Typ_gyp.pdf",
        "XML-Rechnung_FX_EN16931_2_Teilrechnung_Juni-Zahlungsplan_Vertrag.pdf",
        "Ablage nicht abgeschlossen: Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade "
        "ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen.",
    };
    constexpr int kLines = 2;
    for (const Font& font : fonts)
        for (const char* text : texts)
            for (const bool selectable : {true, false}) {
                SCOPED_TRACE(::testing::Message() << font.name << ", " << (selectable ? "selectable" : "plain")
                                                  << ": " << text);
                QWidget window;
                auto* label = new ui::ClampedLabel(kLines, &window);
                QFont shape = label->font();
                shape.setPixelSize(font.pixels);
                shape.setWeight(font.weight);
                label->setFont(shape);
                if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                const QString whole = QString::fromUtf8(text);
                label->setFullText(whole);
                window.resize(720, 200);
                window.show();

                int cut = 0;
                std::string overflowing;
                std::string unmarked;
                for (int width = 120; width <= 700; ++width) {
                    label->setGeometry(0, 0, width, 160);
                    ASSERT_EQ(label->width(), width);
                    const QString shown = label->text();
                    if (const int lines = drawnLines(*label); lines > kLines)
                        overflowing += " " + std::to_string(width) + " (" + std::to_string(lines) + " lines: \"" +
                                       shown.toStdString() + "\")";
                    if (shown != whole) {
                        ++cut;
                        if (!shown.endsWith(kEllipsis)) unmarked += " " + std::to_string(width);
                    }
                }
                EXPECT_TRUE(overflowing.empty()) << "more lines than kept at" << overflowing;
                EXPECT_TRUE(unmarked.empty()) << "cut without an ellipsis at" << unmarked;
                // The sweep reaches the widths where the text is cut, and
                // the whole text stays at hand.
                EXPECT_GT(cut, 0);
                EXPECT_EQ(label->toolTip(), whole);
                EXPECT_EQ(label->accessibleName(), whole);
            }
}

// Given the width it prefers, as a row's layout gives a short name, the
// label shows its whole text: the width holds every fraction of a pixel the
// text takes, which a width in whole pixels of the font's metrics may not.
TEST(ClampedLabel, AtItsPreferredWidthTheWholeTextShows) {
    const char* const texts[] = {"Downloads", "\u00DCberweisungen", "Scans \u00C4pfel", "Eingang", "Ablage A",
                                 "Rechnung_2024-0312.pdf", "Noch nicht gepr\u00FCft"};
    const double scales[] = {1.0, 1.15, 0.85};
    std::string cut;
    for (const double scale : scales)
        for (const bool bold : {false, true})
            for (const bool selectable : {true, false})
                for (const int lines : {1, 2})
                    for (const char* text : texts) {
                        QWidget window;
                        auto* label = new ui::ClampedLabel(lines, &window);
                        QFont shape = label->font();
                        shape.setPointSizeF(shape.pointSizeF() * scale);
                        shape.setWeight(bold ? QFont::DemiBold : QFont::Normal);
                        label->setFont(shape);
                        if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                        label->setFullText(QString::fromUtf8(text));
                        window.resize(720, 200);
                        window.show();
                        label->setGeometry(0, 0, label->sizeHint().width(), 160);
                        if (label->isElided())
                            cut += std::string(" \"") + label->text().toStdString() + "\" (" + std::to_string(scale) +
                                   (bold ? ", bold" : "") + (selectable ? ", selectable" : "") + ", " +
                                   std::to_string(lines) + " lines)";
                    }
    EXPECT_TRUE(cut.empty()) << "cut at the preferred width:" << cut;
}

}  // namespace
}  // namespace vaderuzuze
