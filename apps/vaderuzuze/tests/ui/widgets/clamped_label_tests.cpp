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
#include <vector>

#include "fits_the_width.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/quoted_parts.hpp"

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

// The parts of a sentence that a label may shorten: what stands between
// German quotes, and a path written bare, up to " · " or the end.
TEST(QuotedParts, AreTheQuotedNamesAndTheBarePaths) {
    struct Case {
        const char* text;
        std::vector<const char*> quoted;
    };
    const Case cases[] = {
        {"Die Datei \u201Escan.pdf\u201C ist nicht mehr vorhanden.", {"scan.pdf"}},
        {"Bereits entfernt: \u201E/a/b.pdf\u201C, \u201E/c/d.pdf\u201C.", {"/a/b.pdf", "/c/d.pdf"}},
        {"Abgelegt: /home/a/Ablage/x.pdf \u00B7 /home/a/Steuer/x.pdf", {"/home/a/Ablage/x.pdf", "/home/a/Steuer/x.pdf"}},
        {"/home/a/Meine Rechnungen/x.pdf", {"/home/a/Meine Rechnungen/x.pdf"}},
        {"Keine Anwendung zum \u00D6ffnen gefunden: /tmp/x.pdf", {"/tmp/x.pdf"}},
        // A slash inside a word is no path, nor one between words; a quote
        // never closed quotes nothing.
        {"Kopie und/oder Original", {}},
        {"Rechnung 03 / 2024 der M\u00FCller GmbH: Bitte erneut versuchen.", {}},
        {"Summe / Monat", {}},
        // The application's own names are words of the sentence.
        {"Bitte \u201ER\u00FCckg\u00E4ngig\u201C oder \u201EVorgang verwerfen\u201C w\u00E4hlen.", {}},
        {"Die Datei \u201E/a/b.pdf\u201C wurde ver\u00E4ndert. Bitte \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.",
         {"/a/b.pdf"}},
        {"Ein Ordner namens \u201ER\u00FCckg\u00E4ngig_2024\u201C", {"R\u00FCckg\u00E4ngig_2024"}},
        {"Ein \u201Eoffenes Zitat", {}},
        {"Noch nicht gepr\u00FCft", {}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const std::vector<ui::TextPiece> pieces = ui::textPieces(text);
        EXPECT_EQ(ui::joinedPieces(pieces), text);
        std::vector<std::string> quoted;
        for (const ui::TextPiece& piece : pieces)
            if (piece.quoted) quoted.push_back(piece.text.toStdString());
        EXPECT_EQ(quoted, std::vector<std::string>(c.quoted.begin(), c.quoted.end()));
    }
}

TEST(QuotedParts, AreShortenedInTheirMiddleKeepingMoreOfTheirEnd) {
    EXPECT_EQ(ui::shortenedInTheMiddle(QStringLiteral("abcdefghij"), 10), QStringLiteral("abcdefghij"));
    EXPECT_EQ(ui::shortenedInTheMiddle(QStringLiteral("abcdefghij"), 5), QStringLiteral("ab\u2026\u2060hij"));
    // Letters, not code units: a letter with its combining mark stays whole.
    const QString marked = QStringLiteral("U\u0308bersicht_A\u0308rzte.pdf");
    EXPECT_EQ(ui::letterCount(marked), 19);
    EXPECT_EQ(ui::shortenedInTheMiddle(marked, 10), QStringLiteral("U\u0308ber\u2026\u2060te.pdf"));
}

// A sentence that quotes a name or a path wider than its lines keeps its
// own words at every width: the quoted parts are shortened in their
// middle, each of several shows its end (where a path names its file),
// the label keeps to its lines, and its height holds every line it shows.
TEST(ClampedLabel, ASentenceKeepsItsWordsAndEveryQuotedNameShowsItsEnd) {
    const QString name = QString::fromStdString(testing::kNameWithoutBlanks);
    const QString folder = QString::fromStdString(testing::kFolderWithoutBlanks);
    const QString tail = name.right(8);
    struct Case {
        const char* what;
        int lines;
        QString text;
        QString words;  // the sentence's own words after the last quote
        int ends;       // quoted names that must show their end
        int narrowest;  // the narrowest width its place has
    };
    const Case cases[] = {
        {"window status", 1,
         QStringLiteral("Die Datei \u201E") + name + QStringLiteral("\u201C ist nicht mehr vorhanden."),
         QStringLiteral("ist nicht mehr vorhanden."), 1, 400},
        {"sheet status", 2,
         QStringLiteral("Die Datei \u201E") + name + QStringLiteral("\u201C ist nicht mehr vorhanden."),
         QStringLiteral("ist nicht mehr vorhanden."), 1, 300},
        {"refusal", ui::kPathLines,
         QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: Der Eingangsordner \u201E/home/anna/") + folder +
             QStringLiteral("/") + folder + QStringLiteral("\u201C ist nicht erreichbar. Bitte die PDF selbst dorthin "
                                                            "zur\u00FCcklegen (die abgelegte PDF liegt unter \u201E/home/anna/") +
             folder + QStringLiteral("/") + name + QStringLiteral("\u201C)."),
         QStringLiteral(")."), 1, 300},
        {"filed reason", ui::kPathLines,
         QStringLiteral("Abgelegt: /home/anna/") + folder + QStringLiteral("/") + name +
             QStringLiteral(" \u00B7 /home/anna/Steuer/") + folder + QStringLiteral("/") + name,
         QString(), 2, 300},
    };
    for (const Case& c : cases)
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (selectable ? ", selectable" : ", plain"));
            QWidget window;
            auto* label = new ui::ClampedLabel(c.lines, &window);
            if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setFullText(c.text);
            window.resize(1000, 400);
            window.show();
            std::string faults;
            for (int width = c.narrowest; width <= 900; width += 7) {
                label->setGeometry(0, 0, width, 380);
                const QString shown = label->text();
                const std::string at = " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
                if (drawnLines(*label) > c.lines) faults += " more lines than kept at" + at;
                if (testing::runsPast(*label) > 0) faults += " a line runs past at" + at;
                if (!shown.endsWith(c.words)) faults += " words lost at" + at;
                if (shown.count(tail) < c.ends) faults += " a name's end lost at" + at;
                // The height the label asks for at this width holds the
                // lines of what it shows there.
                if (label->heightForWidth(width) < label->QLabel::heightForWidth(width))
                    faults += " too low at" + at;
            }
            EXPECT_TRUE(faults.empty()) << faults;
            EXPECT_EQ(label->toolTip(), c.text);
        }
}

// A path label given any width answers the height of every line it shows
// there, whatever length its folder names have: a narrower width never
// gets fewer lines than the label draws.
TEST(ClampedLabel, APathsHeightHoldsEveryLineAtEveryWidth) {
    const std::string folder = testing::kFolderWithoutBlanks;
    std::string faults;
    for (std::size_t length = 50; length <= 110; length += 10) {
        const QString part = QString::fromStdString(folder).left(static_cast<qsizetype>(length));
        const QString path = QStringLiteral("/home/anna/Ablage/") + part + QStringLiteral("/") + part +
                             QStringLiteral("/") + QString::fromStdString(testing::kNameWithoutBlanks);
        for (const bool selectable : {true, false}) {
            QWidget window;
            ui::ClampedLabel* label = ui::pathLabel(&window, selectable);
            label->setFullText(path);
            window.resize(1000, 400);
            window.show();
            for (int width = 200; width <= 900; width += 5) {
                label->setGeometry(0, 0, width, 390);
                const std::string at = " " + std::to_string(length) + " letters at " + std::to_string(width) +
                                       (selectable ? " (selectable)" : "");
                if (label->heightForWidth(width) < label->QLabel::heightForWidth(width))
                    faults += " too low for its lines at" + at;
                if (testing::runsPast(*label) > 0) faults += " runs past at" + at;
                // Every folder and the file's end stand in what is shown.
                if (!label->text().endsWith(QStringLiteral(".pdf"))) faults += " the file lost at" + at;
                if (label->text().count(QLatin1Char('/')) != path.count(QLatin1Char('/')))
                    faults += " a folder lost at" + at;
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << faults;
}

}  // namespace
}  // namespace vaderuzuze
