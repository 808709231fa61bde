// Texts and icons of the inbox window: data shows as plain text, every
// symbol has an icon, and every German word on screen is the designed one.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

#include "document_library/document_library_filing_journal.hpp"
#include "inbox_window_fixture.hpp"
#include "shown_tool_tip.hpp"
#include "ui/widgets/content_unavailable_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_detail_pane.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/inbox/inbox_welcome_view.hpp"
#include "ui/actions/row_menu.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Compares what the inbox window puts on screen with fixed sets of German texts, and checks the
// helpers for plain text and icons on their own. Both text tests work alike: they bring the window
// into the states that have wording of their own, gather the texts in a set called shown, and
// compare it with a set called designed in both directions. Empty strings are dropped before the
// comparison, and a text used in several places counts once. A change of wording in the window
// therefore needs the same change here.
TEST(InboxTexts, DataShowsLiterallyAndEverySymbolHasAnIcon) {
    // Text that Qt's automatic format detection would take for rich text, so a label left on that
    // default would not pass.
    const QString markup = QStringLiteral("<b>x</b><img src=x>");
    // The labels get no parent, so the test owns them and deletes them below. The checks in
    // between are EXPECTs, which do not leave the test early.
    QLabel* label = ui::plainLabel(markup);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Tool tips show every one of these as typed, whether Qt would take the
    // text for markup or not.
    for (const QString& text : {markup, QStringLiteral("M\u00FCller & S\u00F6hne"), QStringLiteral("a &lt; b"),
                                QStringLiteral("<p>Absatz</p>"), QStringLiteral("Zeile 1\n  Zeile 2"), QString()}) {
        // Compares the tool tip as it would be displayed, not the stored property, so the helper
        // may encode the text as it likes. The line break with two leading spaces is there because
        // markup would collapse both, and the empty string has to stay empty.
        ui::setPlainToolTip(label, text);
        EXPECT_EQ(testing::shownToolTip(label->toolTip()).toStdString(), text.toStdString());
    }
    QLabel* selectable = ui::selectableLabel(markup);
    EXPECT_EQ(selectable->textFormat(), Qt::PlainText);
    EXPECT_TRUE(selectable->textInteractionFlags() & Qt::TextSelectableByMouse);
    delete label;
    delete selectable;

    // A fixed number, so adding or removing a symbol has to be noted here.
    EXPECT_EQ(ui::symbolNames().size(), 29u);
    for (std::string_view name : ui::symbolNames()) {
        const QIcon icon = ui::symbolIcon(name);
        EXPECT_FALSE(icon.isNull()) << name;
        // A QIcon can be non-null and still be unable to draw, for instance when its image cannot
        // be loaded, so a pixmap is asked for too.
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name;
    }
}

class InboxTextsTest : public testing::InboxWindowTest {};

TEST_F(InboxTextsTest, EveryGermanTextOnScreenIsTheDesignedOne) {
    // A set, because the same wording may stand in several places: "Überwachte Ordner" is both a
    // sidebar row and the title of its category.
    QSet<QString> shown;
    // Nothing is stored in this test, so the counted rows read 0, as in "Zu prüfen (0)" and
    // "Erledigt (0 neu)".
    for (auto* list : window.findChildren<QListWidget*>(QStringLiteral("sidebar")))
        for (int index = 0; index < list->count(); ++index) shown << list->item(index)->text();
    for (auto* button : window.findChildren<QToolButton*>()) {
        shown << button->text();
        // A menu is either attached to the button or kept by RowMenu. Looking only at menu() would
        // miss the second kind.
        if (QMenu* menu = button->menu() ? button->menu() : ui::RowMenu::of(button))
            for (QAction* action : menu->actions()) shown << action->text();
    }
    // The welcome screen words itself differently with and without watched folders, so both forms
    // are built and designed holds the texts of the two together. The callbacks do nothing, as
    // only texts are read.
    for (const bool hasRoots : {false, true}) {
        ui::InboxWelcomeView screen(hasRoots, [] {}, [](auto) {}, [] {});
        for (auto* label : screen.findChildren<QLabel*>()) shown << label->text();
        // Tool tips and accessible names count as wording as well. They hold whole sentences, such
        // as "Downloads im Ordnerdialog auswählen und bestätigen".
        for (auto* button : screen.findChildren<QPushButton*>()) shown << button->text() << button->toolTip()
                                                                        << button->accessibleName();
    }
    shown << window.findChild<QPushButton*>(QStringLiteral("connectMail"))->text();
    // Asked for by id, which spares switching the window through the eleven categories to read its
    // title label. A new category has to be added to this list.
    for (const char* id : {"inbox", "waiting", "completed", "all", "ignored", "history", "archive-review", "copies",
                           "roots", "profiles", "connection"})
        shown << ui::categoryTitle(QString::fromLatin1(id));
    // Buttons without a text, tool tip or accessible name put an empty string into the set.
    shown.remove(QString());
    // Labels made of a single digit carry no wording, so they are taken out instead of being
    // listed as designed.
    for (const char* digit : {"1", "2", "3"}) shown.remove(QString::fromLatin1(digit));

    // Matching is exact to the character: "…" is one character, not three dots, and the quotation
    // marks are the German ones. The titles group holds only titles that differ from their sidebar
    // row, because a repeated text needs one entry.
    const QSet<QString> designed{
        // Sidebar
        "Deine Ablage", "Zu prüfen (0)", "Wartet (0)", "Erledigt (0 neu)", "Ablageverlauf", "Bibliothek",
        "Gesamter Bestand", "Archivhinweise (0)", "Archiv & ignoriert", "Exakte Kopien", "Einrichtung",
        "Überwachte Ordner", "Ablageprofile", "KI-Verbindung", "Gmail verbinden…",
        // Titles
        "Zu prüfen", "Wartet auf Klärung", "Erledigte Ablagen", "Deine Dokumente",
        "Archivhinweise",
        // Toolbar
        "PDFs hinzufügen…", "Ordner hinzufügen", "Jetzt prüfen", "Eingangsordner…", "Downloads…", "NAS-Sync…",
        "Archivordner…",
        // Welcome
        "WILLKOMMEN BEI VADERUZUZE", "Deine PDFs. Gut abgelegt.",
        "Vaderuzuze hilft dir beim Benennen und Ablegen. Starte mit wenigen PDFs \u2013 du siehst jeden "
        "Vorschlag, bevor du eine Ablage freigibst.",
        "DEIN EINGANG", "Gerade nichts zu prüfen.",
        "Deine Eingangsordner sind eingerichtet. Neue PDFs erscheinen hier, sobald Vaderuzuze sie geprüft hat.",
        "Mit ein paar PDFs ausprobieren",
        "Wähle zum Beispiel deine heruntergeladenen Rechnungen. Vaderuzuze liest sie lokal und schlägt passende "
        "Dateinamen vor.",
        "PDFs auswählen\u2026", "Oder PDFs aus dem Dateimanager hierher ziehen",
        "Das Hinzufügen verändert deine Originale nicht.", "Oder gleich einen Eingangsordner einrichten",
        "Dann musst du neue PDFs nicht einzeln hinzufügen. Wähle den Ordner ausdrücklich aus; eine automatische "
        "Ablage wird damit noch nicht aktiviert.",
        "Downloads", "Für Dateien aus deinem Browser", "NAS-Sync", "Für deinen synchronisierten Eingang",
        "Anderer Ordner", "Einen eigenen Eingang auswählen",
        "Downloads im Ordnerdialog auswählen und bestätigen", "NAS-Sync im Ordnerdialog auswählen und bestätigen",
        "Anderer Ordner im Ordnerdialog auswählen und bestätigen", "Downloads als Eingangsordner auswählen",
        "NAS-Sync als Eingangsordner auswählen", "Anderer Ordner als Eingangsordner auswählen",
        "Du kannst auch jetzt PDFs hinzufügen", "Eingangsordner verwalten",
        "Fehlt eine Datei? Prüfe unter \u201EÜberwachte Ordner\u201C, ob ihr Eingangsordner aktiv und verfügbar ist.",
        "So geht es danach weiter", "Vorschlag prüfen", "Name und Ablageziel ansehen und bei Bedarf ändern.",
        "Ablage freigeben",
        "Du entscheidest. Für deinen ersten Test kannst du das Original behalten und eine Kopie ablegen.",
        "Wiederholungen vereinfachen",
        "Speichere ein bestätigtes Ablageprofil. Automatik schaltest du später ausdrücklich ein.",
        "KI und Gmail sind optional. Für deinen ersten lokalen PDF-Test brauchst du beides nicht.",
    };
    // This direction finds texts on screen that nobody listed. Being an EXPECT, it goes on and
    // reports every such text in one run.
    for (const QString& text : shown) EXPECT_TRUE(designed.contains(text)) << "not designed: " << text.toStdString();
    // The other direction finds listed texts that no longer appear, so outdated entries cannot
    // stay in the set.
    for (const QString& text : designed) EXPECT_TRUE(shown.contains(text)) << "not shown: " << text.toStdString();
}

// The detail pane and its item rows: every text they show, beside the
// data of the items and the status, is the designed one.
TEST_F(InboxTextsTest, TheDetailPaneAndItsItemRowsShowTheDesignedTexts) {
    // Texts are picked from named parts of the pane, so file names and other data of the items
    // stay out of the set.
    QSet<QString> shown;
    auto* pane = window.findChild<ui::InboxDetailPane*>();
    auto collectUnavailable = [&] {
        // Looked up on each call and read after the pane has changed. The lambda runs twice,
        // because an empty category and a search without a match are worded differently.
        auto* view = pane->findChild<ui::ContentUnavailableView*>();
        shown << view->title() << view->description();
    };
    // The folder is watched, but no item is stored yet, so "waiting" is empty and gives "Noch
    // keine Einträge".
    inbox = watch("Eingang", LibraryRootRole::inbox);
    window.setCategory(QStringLiteral("waiting"));
    collectUnavailable();

    // A folder that keeps its originals, so every row says so.
    for (const LibraryItemState state : {LibraryItemState::waiting, LibraryItemState::ready,
                                         LibraryItemState::ignored, LibraryItemState::completed})
        for (const bool operation : {false, true}) {
            // Four states, with and without an operation, make eight items. What a row offers
            // depends on its item, so leaving out a combination could leave designed texts unseen.
            LibraryItem item = storeItem(std::string(document_library::rawValue(state)) + (operation ? "-op" : "") +
                                             ".pdf",
                                         state, inbox);
            // storeItem() has already saved the item. The operation id is set on the copy it
            // returned, which is why the item is saved once more at the end of the loop.
            item.operationID = operation ? std::optional(support::UUID::random()) : std::nullopt;
            // A waiting item names an operation the journal holds: recovery
            // clears an intent whose operation was never journalled.
            if (operation && state == LibraryItemState::waiting) {
                // Works on the same store as the window, and the entry is written before reload(),
                // so the operation can be found when the items are read.
                document_library::DocumentLibraryFilingJournal journal(*library.store);
                journal.append(document_filing::FilingOperation(*item.operationID, item.sourceURL, "00", 1,
                                                                document_filing::FilingOperationState::failed,
                                                                std::nullopt));
            }
            library.store->saveItem(item);
        }
    reload();
    window.setCategory(QStringLiteral("inbox"));
    shown << pane->findChild<QLabel*>(QStringLiteral("hint"))->text();
    auto* search = pane->findChild<QLineEdit*>(QStringLiteral("search"));
    shown << search->placeholderText() << search->accessibleName();
    // Has to match no file name, so that the pane shows "Keine passenden Dokumente" and not the
    // text of an empty category.
    window.setSearch(QStringLiteral("zzz"));
    collectUnavailable();
    // Lists the eight items whatever their state. It also relies on the change of category
    // emptying the search, since with "zzz" still in force there would be no rows to read.
    window.setCategory(QStringLiteral("all"));
    for (auto* row : pane->findChildren<ui::InboxItemRow*>()) {
        // isVisibleTo(row) tells whether the button would show if the row did. isVisible() would
        // need the window itself on screen, and this test does not show it.
        for (auto* button : row->findChildren<QPushButton*>())
            if (button->isVisibleTo(row)) shown << button->text();
        auto* more = row->findChild<QToolButton*>(QStringLiteral("moreActions"));
        if (more->isVisibleTo(row)) {
            shown << more->text();
            // The entries are read from the menu without opening it. They count only when the row
            // shows its "moreActions" button, since a user could not reach them otherwise.
            for (QAction* action : ui::RowMenu::of(more)->actions()) shown << action->text();
        }
        auto* note = row->findChild<QLabel*>(QStringLiteral("protected"));
        // The note "Original bleibt geschützt" is taken only where the row shows it.
        if (note->isVisibleTo(row)) shown << note->text();
    }
    shown.remove(QString());

    // The two pairs after the search texts are the titles and descriptions of the two empty
    // states; what follows comes from the item rows.
    const QSet<QString> designed{
        "Vergleiche Name und Ablageort. Akzeptieren f\u00FChrt den Vorschlag aus; \u00C4ndern \u00F6ffnet die Details. "
        "Archivhinweise beruhen auf Stichproben, nicht auf einer vollst\u00E4ndigen Duplikatpr\u00FCfung.",
        "Dokument suchen", "Dokumente nach Dateiname durchsuchen",
        "Keine passenden Dokumente", "Versuche einen anderen Suchbegriff.",
        "Noch keine Eintr\u00E4ge", "Hier erscheinen die zugeh\u00F6rigen Dokumente und Aktionen.",
        "Ablage vorbereiten\u2026", "PDF ansehen", "Erneut pr\u00FCfen", "Verlauf \u00F6ffnen", "Ablageverlauf\u2026",
        "R\u00FCckg\u00E4ngig", "Weitere Aktionen", "Text lokal erkennen", "KI-Vorschlag anfordern", "Ignorieren",
        "Original bleibt gesch\u00FCtzt",
    };
    for (const QString& text : shown) EXPECT_TRUE(designed.contains(text)) << "not designed: " << text.toStdString();
    // Depends on the items stored above: a button that only one state shows would be reported as
    // missing if that state were dropped from the loop.
    for (const QString& text : designed) EXPECT_TRUE(shown.contains(text)) << "not shown: " << text.toStdString();
}

}  // namespace
}  // namespace vaderuzuze
