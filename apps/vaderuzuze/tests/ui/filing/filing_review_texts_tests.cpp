// What the review sheet, its nested sheet and the archive hints say, word
// for word; names, paths and reasons shown literally, whatever they hold;
// and both screens worked with the keyboard alone.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filing_review_fixture.hpp"
#include "ui/connections/archive_review_view.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/inbox/inbox_categories.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItemState;

// These tests open the review sheet and the archive hints through the fixture and compare what the
// widgets hold with fixed texts or a fixed focus order. The first test drives one sheet through
// several choices, gathers the visible texts of every state into one set and then looks up each
// expected text there. The second plants markup and a direction sign in names, paths and reasons,
// and wants them back unchanged from plain-text labels. The third uses real key events, so it
// needs an active window before it can read the focus.
class FilingReviewTextsTest : public testing::FilingReviewTest {
protected:
    // Every text the widgets show now: labels, buttons, switches, group
    // titles, the field's placeholder and accessible name.
    static void collect(const QWidget& shown, std::set<std::string>& texts) {
        // findChildren searches the whole tree below the widget. isVisibleTo asks whether a child
        // would show if `shown` itself did, so this also works for a sheet that was never shown,
        // while the contents of hidden sections are left out.
        for (QLabel* label : shown.findChildren<QLabel*>())
            if (label->isVisibleTo(&shown) && !label->text().isEmpty()) texts.insert(label->text().toStdString());
        for (QAbstractButton* each : shown.findChildren<QAbstractButton*>())
            if (each->isVisibleTo(&shown) && !each->text().isEmpty()) texts.insert(each->text().toStdString());
        // Fields are taken without a visibility or empty check. An empty string may land in the
        // set, which does no harm because the tests only look up texts they expect.
        for (QLineEdit* field : shown.findChildren<QLineEdit*>()) {
            texts.insert(field->placeholderText().toStdString());
            texts.insert(field->accessibleName().toStdString());
        }
    }
};

// The lookup goes one way: each listed text must appear in at least one state, but an additional
// text on the sheet does not fail the test.
TEST_F(FilingReviewTextsTest, EveryTextIsTheDesignsByteForByte) {
    // A loose file without fingerprint, then folders chosen, kept and moved.
    LibraryItem item = storeReady("rechnung.pdf");
    // Both values are cleared on the local copy only; the test does not save them before it opens
    // the sheet.
    item.rootID.reset();
    item.fingerprint.reset();
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // collect passes over hidden labels and buttons, so the further options must be open before
    // the first snapshot.
    advanced(*shown)->setExpanded(true);
    // One set serves all snapshots because some texts exclude each other. With a folder chosen,
    // the four later snapshots pair one or two folders with the original kept or not, which is
    // what the four button captions at the end of the list need.
    std::set<std::string> texts;
    collect(*shown, texts);
    choose(*shown, folder("A"));
    collect(*shown, texts);
    toggle(*shown, "compress")->click();
    choose(*shown, folder("B"));
    collect(*shown, texts);
    toggle(*shown, "keepOriginal")->click();
    collect(*shown, texts);
    // Index 1 is the second folder's button, so one of the two targets stays. The posted events
    // run before the next snapshot so that work the click only queued is done.
    shown->findChildren<QPushButton*>(QStringLiteral("remove"))[1]->click();
    testing::drainPostedEvents();
    collect(*shown, texts);
    shown->reject();

    // The design's texts, as UTF-8 bytes.
    const std::vector<const char*> design{
        "Ablage vorbereiten",
        "Pr\xC3\xBC" "fe den Namen und w\xC3\xA4hle einen Zielordner. Erst mit dem letzten Klick wird die Datei "
        "abgelegt.",
        "1 \xC2\xB7 Dateinamen pr\xC3\xBC" "fen",
        "Aktuelle Datei: rechnung.pdf",
        "Erkennung: Rechnungsdatum: 2024-03-05 \xC2\xB7 Aussteller: Hetzner",
        "PDF ansehen",
        "Vorgeschlagener Dateiname \xC2\xB7 von dir anpassbar",
        "Dateiname inklusive .pdf",
        "Vorgeschlagener Dateiname",
        "2 \xC2\xB7 Zielordner w\xC3\xA4hlen",
        "Noch kein Ziel gew\xC3\xA4hlt. Hier soll die PDF k\xC3\xBCnftig liegen.",
        "Original",
        "Entfernen",
        "Zielordner w\xC3\xA4hlen\xE2\x80\xA6",
        "Weiteren Zielordner hinzuf\xC3\xBCgen\xE2\x80\xA6",
        "Original am bisherigen Ort behalten (Kopie erstellen)",
        "3 \xC2\xB7 Das passiert bei der Best\xC3\xA4tigung",
        "W\xC3\xA4hle zuerst einen Zielordner. Danach siehst du hier die vollst\xC3\xA4ndige Ablage.",
        "Original verschieben nach:",
        "Neue Kopie erstellen unter:",
        "Deine Originaldatei bleibt unver\xC3\xA4ndert am bisherigen Ort.",
        "Das Original wird unter dem oben gezeigten Pfad abgelegt; am alten Dateipfad bleibt keine Kopie. "
        "Verschieben zwischen Laufwerken ist nicht m\xC3\xB6glich.",
        "Kopien werden nur komprimiert \xC3\xBC" "bernommen, wenn sie kleiner sind und die technische "
        "Pr\xC3\xBC" "fung bestehen.",
        "Weitere Optionen \xC2\xB7 Komprimierung und k\xC3\xBCnftige Ablagen",
        "Kopien komprimieren, wenn sinnvoll",
        "Zum Komprimieren eine Kopie erstellen: Original behalten oder ein weiteres Ziel hinzuf\xC3\xBCgen.",
        "Diese Ablage als Profil merken\xE2\x80\xA6",
        "F\xC3\xBCr wiederkehrende Ablagen zuerst den Quellordner unter \xE2\x80\x9A\xC3\x9C" "berwachte "
        "Ordner\xE2\x80\x98 hinzuf\xC3\xBCgen. F\xC3\xBCr diese einzelne PDF ist das nicht n\xC3\xB6tig.",
        "Bestehende Zieldateien werden nicht \xC3\xBC" "berschrieben. R\xC3\xBC" "ckg\xC3\xA4ngig ist im "
        "Ablageverlauf m\xC3\xB6glich, solange die erzeugten Dateien unver\xC3\xA4ndert sind.",
        "N\xC3\xA4" "chster Schritt: Zielordner w\xC3\xA4hlen (Schritt 2).",
        "Die Datei ist noch nicht zur Ablage bereit. Bitte erneut pr\xC3\xBC" "fen.",
        "F\xC3\xBCr sp\xC3\xA4ter speichern merkt nur deine Auswahl und ver\xC3\xA4ndert keine PDF.",
        "Abbrechen",
        "F\xC3\xBCr sp\xC3\xA4ter speichern",
        "Kopie erstellen",
        "Kopien erstellen",
        "Datei verschieben",
        "Kopieren und verschieben",
    };
    // count turns each literal into a std::string and matches the whole text, so a single
    // differing byte or space fails.
    for (const char* expected : design) EXPECT_TRUE(texts.count(expected)) << expected;

    // The nested sheet's one button, and the hints screen.
    document_library::FilingProfile seed;
    // This sheet is built directly and never shown; collect can still read it.
    ui::FilingProfileSheet nested(coordinator, seed);
    std::set<std::string> nestedTexts;
    collect(nested, nestedTexts);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, \xBC
    // would swallow the "c" of "ck" and no longer fit a char. The list above splits before letters
    // such as "f" and "b" for the same reason.
    EXPECT_TRUE(nestedTexts.count("Zur\xC3\xBC" "ck zur Ablage"));

    // Exactly one item is stored in this archive, which gives the "1" in the expected group title.
    // A second one here would change that text.
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive);
    storeItem("alt.pdf", LibraryItemState::ready, archive);
    reload();
    // Rebuilt as it shows, its new rows shown before the first paint.
    window.setCategory(ui::category::archiveReview);
    testing::drainPostedEvents();
    auto* hints = window.findChild<ui::ArchiveReviewView*>();
    ASSERT_NE(hints, nullptr);
    // The only archive makes the first group the right one. It is opened so that its row's texts
    // count as visible.
    hints->groups().begin()->second->setExpanded(true);
    std::set<std::string> hintTexts;
    collect(*hints, hintTexts);
    for (const char* expected :
         {"Archivhinweise werden nach Ordner gesammelt. Sie l\xC3\xB6sen keine automatische KI-Analyse aus und "
          "z\xC3\xA4hlen nicht als neue Eing\xC3\xA4nge.",
          "Archiv: 1 Hinweise", "Pr\xC3\xBC" "fen", "alt.pdf"})
        EXPECT_TRUE(hintTexts.count(expected)) << expected;
}

TEST_F(FilingReviewTextsTest, NamesPathsAndReasonsShowLiterallyInEveryLabel) {
    // U+202E makes the text after it run from right to left, so "gpj.pdf" would be drawn as
    // "fdp.jpg". The test wants the characters kept as they are.
    const std::string odd = "<b>fett<img src=x>\u202Egpj.pdf";
    const LibraryRoot archive = watch("<i>Archiv", LibraryRootRole::archive);
    const auto target = folder("<a href='x'>Ziel");
    LibraryItem item = storeReady(odd, LibraryFilingProposal({target}, true, false), archive);
    item.reason = "<img src='x'> Grund \u202E";
    item.proposedName = "<u>neu</u>.pdf";
    // storeReady ran before the reason and the proposed name were set, so the item is saved again
    // and reloaded; the hints screen below does not get this variable.
    library.store->saveItem(item);
    reload();

    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    advanced(*shown)->setExpanded(true);
    std::set<std::string> texts;
    // This loop does not use collect, so hidden labels are checked as well. QLabel's default
    // format guesses from the text and could render the tags, hence the demand for PlainText on
    // each label.
    for (QLabel* label : shown->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        texts.insert(label->text().toStdString());
    }
    EXPECT_TRUE(texts.count("Aktuelle Datei: " + odd));
    EXPECT_TRUE(texts.count(archive.url.path()));
    EXPECT_TRUE(texts.count("Erkennung: " + item.reason));
    EXPECT_TRUE(texts.count(target.path()));
    // The proposed name itself holds a slash, in "</u>", and the shown path must still be the
    // folder, a slash and that name unchanged.
    EXPECT_TRUE(texts.count(target.path() + "/<u>neu</u>.pdf"));
    shown->reject();

    window.setCategory(ui::category::archiveReview);
    auto* hints = window.findChild<ui::ArchiveReviewView*>();
    ASSERT_NE(hints, nullptr);
    std::set<std::string> hintTexts;
    // The group is not opened here; findChildren reaches its labels whether they are visible or
    // not.
    for (QLabel* label : hints->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        hintTexts.insert(label->text().toStdString());
    }
    EXPECT_TRUE(hintTexts.count(odd));
    EXPECT_TRUE(hintTexts.count(item.reason));
    EXPECT_EQ(hints->groups().begin()->second->header()->text().toStdString(), "<i>Archiv: 1 Hinweise");
}

TEST_F(FilingReviewTextsTest, TabWalksTheSheetInScreenOrderAndSpaceOpensAndPresses) {
    const auto a = folder("A");
    const auto b = folder("B");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({a, b}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    QApplication::setActiveWindow(shown);
    // Without an active window QApplication::focusWidget() can be null, and the key clicks below
    // would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    const auto removes = shown->findChildren<QPushButton*>(QStringLiteral("remove"));
    ASSERT_EQ(removes.size(), 2);

    button(*shown, "openPDF")->setFocus(Qt::TabFocusReason);
    // `presses` counts the widgets to return, including the one that has the focus at the start:
    // 10 gives 9 Tab presses. The focus is read anew before each press, so every key goes to the
    // widget just reached.
    auto walk = [](int presses) {
        std::vector<QWidget*> reached{QApplication::focusWidget()};
        for (int press = 1; press < presses; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.push_back(QApplication::focusWidget());
        }
        return reached;
    };
    // The controls of the further options are missing from this order because that section is
    // still closed; Tab goes from its header straight to "cancel".
    std::vector<QWidget*> expected{button(*shown, "openPDF"), nameField(*shown), removes[0], removes[1],
                                   button(*shown, "chooseFolder"), toggle(*shown, "keepOriginal"),
                                   advanced(*shown)->header(), button(*shown, "cancel"), button(*shown, "saveLater"),
                                   button(*shown, "primary")};
    EXPECT_EQ(walk(static_cast<int>(expected.size())), expected);

    // Space opens the further options, whose controls then follow in order.
    advanced(*shown)->header()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(advanced(*shown)->header(), Qt::Key_Space);
    ASSERT_TRUE(advanced(*shown)->expanded());
    // The second walk starts at the header, which was given the focus before Space. Three Tabs
    // must pass both newly shown controls and then come back to "cancel".
    expected = {advanced(*shown)->header(), toggle(*shown, "compress"), button(*shown, "rememberProfile"),
                button(*shown, "cancel")};
    EXPECT_EQ(walk(static_cast<int>(expected.size())), expected);

    // Space presses a button; Enter presses none.
    button(*shown, "openPDF")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button(*shown, "openPDF"), Qt::Key_Space);
    EXPECT_EQ(desktop->opened.size(), 1u);
    // In a QDialog, Enter can press a default button even from a text field, so it is tried both
    // on the primary button and in the name field.
    button(*shown, "primary")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button(*shown, "primary"), Qt::Key_Return);
    nameField(*shown)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(nameField(*shown), Qt::Key_Enter);
    // A filing that Enter had queued would get its chance to start here, before the checks that
    // nothing is busy, the sheet is open, the source is in place and A holds no copy.
    testing::drainPostedEvents();
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(std::filesystem::exists(item.sourceURL.path()));
    EXPECT_FALSE(std::filesystem::exists(a.path() + "/2024-03-05 - Hetzner.pdf"));

    // Escape is "Abbrechen".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Closing must also end the window's editing state, not merely hide the sheet.
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(window.editing().has_value());
}

}  // namespace
}  // namespace vaderuzuze
