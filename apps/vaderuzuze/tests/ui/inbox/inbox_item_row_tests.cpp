// The item row over a real coordinator and library: the controls of every
// state with and without an operation, and what its actions do to real
// files and records.
#include <QAction>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "support_testing/files.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/actions/row_menu.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/inspector/workspace_model.hpp"
#include "shown_tool_tip.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryIgnoreReason;
using document_library::LibraryItemState;
using testing::makeItem;

// Builds single item rows directly over the fixture's coordinator, without the window's list, and
// drives them as a user would. A test makes a record, either in memory or from a real invoice on
// disk, passes it to makeRow(), finds the row's parts by object name and clicks them. The outcome
// is then read from the coordinator's status, the store, the disk or the callback counters. The
// second fixture further down uses the rows that the window itself makes, because sheets and the
// inspector exist only there.
class InboxItemRowTest : public testing::InboxWindowTest {
protected:
    // A real invoice in the folder, stored as an item read from it.
    LibraryItem storeReadItem(const LibraryRoot& root, const std::string& name, LibraryItemState state) {
        const std::string path = root.url.path() + "/" + name;
        support::testing::writeFile(path, document_workflow::testing::PDFWriter()
                                              .textLines({"Hetzner Online GmbH", "Rechnung Nr. " + name,
                                                          "Rechnungsdatum: 05.03.2024"})
                                              .data());
        // The file has to be written before this line, because the stamp here and the fingerprint
        // below are both taken from what is on disk. The stored record then agrees with the file,
        // as it would after a real reading.
        const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(path));
        LibraryItem item(support::UUID::random(), root.id, observed.url, observed.stamp,
                         file_renaming::RenameFingerprint::capture(observed.url), "2024-03-05 - Hetzner.pdf",
                         std::nullopt, "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: Hetzner", state);
        // The reload brings the record from the store into the coordinator, whose list the tests
        // and the actions work with.
        library.store->saveItem(item);
        reload();
        return item;
    }

    ui::InboxItemRow& makeRow(const LibraryItem& item) {
        ui::InboxItemRowServices services{desktop};
        // The row gets three callbacks that only count, so a test can tell which one a click
        // reached. The vector holds pointers, so the reference returned here stays valid when
        // further rows are added.
        rows.push_back(std::make_unique<ui::InboxItemRow>(
            coordinator, item, [this] { ++reviews; }, [this] { ++histories; }, [this] { ++inspections; },
            std::move(services)));
        rows.back()->resize(900, 160);
        return *rows.back();
    }

    // Gives null when the row has no such button. Callers use the result directly, so they should
    // first know from the state that the button exists.
    static QPushButton* button(const QWidget& row, const char* name) {
        return row.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static bool shown(const QWidget& row, const char* name) {
        auto* part = row.findChild<QWidget*>(QString::fromLatin1(name));
        // Asks whether the part would be visible if the row were, since most of these rows are
        // never shown and isVisible() would then be false throughout. A part that does not exist
        // counts as not shown.
        return part && part->isVisibleTo(&row);
    }
    static QAction* entry(const QWidget& row, const char* text) {
        // Reads the menu without opening it. It is also called for rows whose menu button is
        // hidden, so the button and its entries must exist in every state. The text has to match
        // exactly, because callers use the result without a null check.
        for (QAction* action : ui::RowMenu::of(row.findChild<QToolButton*>(QStringLiteral("moreActions")))->actions())
            if (action->text() == QString::fromUtf8(text)) return action;
        return nullptr;
    }

    int reviews = 0;
    int histories = 0;
    int inspections = 0;
    // Declared in the derived fixture, so the rows are destroyed before the coordinator of the
    // base class that they refer to.
    std::vector<std::unique_ptr<ui::InboxItemRow>> rows;
};

TEST_F(InboxItemRowTest, EveryStateWithAndWithoutAnOperationShowsItsControls) {
    // The expectations for one state, with or without an operation. What depends on the folder
    // instead, the protection mark and the AI entry, is worked out in the loop.
    struct Case {
        LibraryItemState state;
        bool operation;
        bool prepare, openPDF, retry, retryEnabled;
        const char* history;  // "": none
        bool undo, menu;
        const char* symbol;
        bool accent, orange;
    };
    const char* log = "Verlauf \u00F6ffnen";
    const char* filings = "Ablageverlauf\u2026";
    // An operation changes three things: the menu goes, a history button comes where the state is
    // not otherwise excluded, and a waiting item's retry stays visible but disabled. The button's
    // text depends on the state: the waiting item offers the general log, the other four the
    // filing history. Undo belongs to completed items, with or without an operation.
    const Case cases[] = {
        {LibraryItemState::waiting, false, false, true, true, true, "", false, true, "doc.text", false, true},
        {LibraryItemState::waiting, true, false, true, true, false, log, false, false, "doc.text", false, true},
        {LibraryItemState::review, false, true, true, false, false, "", false, true, "doc.text", false, false},
        {LibraryItemState::review, true, true, true, false, false, filings, false, false, "doc.text", false, false},
        {LibraryItemState::ready, false, true, true, false, false, "", false, true, "doc.text", true, false},
        {LibraryItemState::ready, true, true, true, false, false, filings, false, false, "doc.text", true, false},
        {LibraryItemState::ignored, false, false, true, false, false, "", false, false, "doc.text", false, false},
        {LibraryItemState::ignored, true, false, true, false, false, filings, false, false, "doc.text", false, false},
        {LibraryItemState::completed, false, false, false, false, false, "", true, true, "checkmark.circle", false,
         false},
        {LibraryItemState::completed, true, false, false, false, false, filings, true, false, "checkmark.circle",
         false, false},
    };
    // The open folder lets the program change originals; the guarded one
    // does not, and has the AI consent the open one lacks.
    const LibraryRoot open =
        watch("Offen", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
    // Each folder has exactly one of the two settings, so a control that looked at the wrong one
    // would give the opposite result in both rounds.
    const LibraryRoot guarded =
        watch("Geschuetzt", LibraryRootRole::inbox, [](LibraryRoot& root) { root.cloudAnalysisConsent = true; });
    // Two folders times ten cases give twenty rows. The items are never stored, because a row
    // takes its state from the record it is given and only the folder's settings from the library.
    for (const LibraryRoot* root : {&open, &guarded}) {
        const bool isGuarded = root == &guarded;
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(isGuarded ? "guarded " : "open ") +
                         std::string(document_library::rawValue(test.state)) +
                         (test.operation ? " with an operation" : ""));
            // std::optional(...) gives both branches a common type; a bare UUID and std::nullopt
            // have none.
            LibraryItem item = makeItem(test.state, root->id, test.operation ? std::optional(support::UUID::random())
                                                                             : std::nullopt,
                                        root->url.path() + "/x.pdf");
            item.reason = "Grund";
            const ui::InboxItemRow& row = makeRow(item);
            EXPECT_EQ(shown(row, "prepare"), test.prepare);
            EXPECT_EQ(shown(row, "openPDF"), test.openPDF);
            EXPECT_EQ(shown(row, "retry"), test.retry);
            // A hidden retry button's enabled state means nothing to the user, so it is left open.
            if (test.retry) {
                EXPECT_EQ(button(row, "retry")->isEnabled(), test.retryEnabled);
            }
            // An empty string starts with its terminator, so this reads as "a text is expected".
            EXPECT_EQ(shown(row, "history"), *test.history != '\0');
            if (*test.history) {
                EXPECT_EQ(button(row, "history")->text(), QString::fromUtf8(test.history));
            }
            EXPECT_EQ(shown(row, "undo"), test.undo);
            EXPECT_EQ(shown(row, "moreActions"), test.menu);
            // The mark warns that originals stay untouched. A completed item does not carry it,
            // even in the guarded folder.
            EXPECT_EQ(shown(row, "protected"), isGuarded && test.state != LibraryItemState::completed);
            EXPECT_EQ(entry(row, "KI-Vorschlag anfordern")->isEnabled(), isGuarded);
            // Unlike the AI entry, these two depend neither on the folder nor on the state, so
            // they are enabled in all twenty rows, including those whose menu cannot be reached.
            EXPECT_TRUE(entry(row, "Text lokal erkennen")->isEnabled());
            EXPECT_TRUE(entry(row, "Ignorieren")->isEnabled());

            auto* symbol = row.findChild<QLabel*>(QStringLiteral("symbol"));
            EXPECT_EQ(symbol->property("symbol").toString(), QString::fromLatin1(test.symbol));
            EXPECT_EQ(symbol->property("accent").toBool(), test.accent);
            auto* reason = row.findChild<QLabel*>(QStringLiteral("reason"));
            EXPECT_EQ(reason->text(), QStringLiteral("Grund"));
            // Orange and the placeholder colour exclude each other. Comparing the resolved colour
            // as well as the role catches a label that has the right role but the wrong palette.
            EXPECT_EQ(reason->palette().color(reason->foregroundRole()) == ui::orangeColor(), test.orange);
            EXPECT_EQ(reason->foregroundRole() == QPalette::PlaceholderText, !test.orange);
            EXPECT_EQ(row.findChild<ui::ClampedLabel*>(QStringLiteral("name"))->fullText(),
                      QStringLiteral("Rechnung.pdf"))
                << "the proposed name, not the file's";
        }
    }
    // An item of no folder never has the AI's consent.
    const ui::InboxItemRow& loose = makeRow(makeItem(LibraryItemState::waiting));
    EXPECT_FALSE(entry(loose, "KI-Vorschlag anfordern")->isEnabled());
    // A folder's new settings reach a row that stays.
    ui::InboxItemRow& watched = makeRow(makeItem(LibraryItemState::waiting, open.id, std::nullopt,
                                                 open.url.path() + "/y.pdf"));
    EXPECT_FALSE(entry(watched, "KI-Vorschlag anfordern")->isEnabled());
    // A copy with the same ID, so saving it updates the folder rather than adding one. The row is
    // not rebuilt or given a new item; after the reload it must ask for the consent again by
    // itself.
    LibraryRoot consenting = open;
    consenting.cloudAnalysisConsent = true;
    library.store->saveRoot(consenting);
    reload();
    EXPECT_TRUE(entry(watched, "KI-Vorschlag anfordern")->isEnabled());
}

TEST_F(InboxItemRowTest, TheSymbolTakesTheColoursOfANewPalette) {
    ui::InboxItemRow& row = makeRow(makeItem(LibraryItemState::waiting));
    // Returns the first fully opaque pixel, going line by line. Pixels at the edge of a smoothed
    // shape are partly transparent and may not carry the exact colour. If there is no opaque pixel
    // the result is black, which cannot equal the expected colour.
    auto colourOfSymbol = [&row] {
        const QImage image = row.findChild<QLabel*>(QStringLiteral("symbol"))->pixmap().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).rgb();
        return QColor(Qt::transparent).rgb();
    };
    QPalette dark = row.palette();
    // A waiting item's symbol has no accent, so it is drawn in the placeholder colour. The value
    // only needs to differ from what a normal palette holds.
    dark.setColor(QPalette::PlaceholderText, QColor(200, 30, 40));
    row.setPalette(dark);
    EXPECT_EQ(colourOfSymbol(), QColor(200, 30, 40).rgb());
}

TEST_F(InboxItemRowTest, ANameLongerThanTwoLinesEndsInAnEllipsisAndStaysWhole) {
    LibraryItem item = makeItem(LibraryItemState::waiting);
    // The second word has 404 characters and no space, so it cannot fit on the one line left at a
    // width of 500 pixels, whatever the font.
    item.proposedName = std::string(40, 'a') + " " + std::string(400, 'b') + ".pdf";
    ui::InboxItemRow& row = makeRow(item);
    row.resize(500, 200);
    row.show();
    // The label can shorten its text only once it knows its width, and the layout assigns that
    // while events are processed.
    QCoreApplication::processEvents();
    auto* name = row.findChild<ui::ClampedLabel*>(QStringLiteral("name"));
    EXPECT_TRUE(name->isElided());
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
    // Two lines as its text document stacks them, and the room around.
    EXPECT_LE(name->height(), std::ceil(2 * QFontMetricsF(name->font()).height()) + name->contentsMargins().top() +
                                  name->contentsMargins().bottom());
    // Shortening is for display only. The whole name must stay available to the code and to screen
    // readers.
    EXPECT_EQ(name->fullText(), QString::fromStdString(item.proposedName));
    EXPECT_EQ(name->accessibleName(), name->fullText());
    EXPECT_TRUE(name->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(row.findChild<QLabel*>(QStringLiteral("path"))->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto* menu = row.findChild<QToolButton*>(QStringLiteral("moreActions"));
    // The long name must not squeeze the menu button, so its width is fixed at what it asks for.
    EXPECT_EQ(menu->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(menu->width(), menu->sizeHint().width());
}

TEST_F(InboxItemRowTest, RecognitionReadsAgainIgnoreStoresTheUsersDecisionAndViewReachesTheDesktop) {
    const LibraryRoot root = watch("Eingang", LibraryRootRole::inbox);
    const LibraryItem item = storeReadItem(root, "wartet.pdf", LibraryItemState::waiting);
    ui::InboxItemRow& row = makeRow(item);
    button(row, "openPDF")->click();
    // The desktop here records requests instead of opening anything, so its list shows what the
    // row asked for.
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], item.sourceURL);

    entry(row, "Text lokal erkennen")->trigger();
    finishOperations();
    EXPECT_EQ(coordinator.status(), "Lokale Texterkennung abgeschlossen. Neuen Vorschlag pr\u00FCfen.");
    const LibraryItem read = coordinator.items().at(0);
    EXPECT_NE(read.state, LibraryItemState::waiting);
    // No list looks after this row, so the test has to hand it the new record. Otherwise the next
    // action would start from the record as it was before the recognition.
    row.setItem(read);

    entry(row, "Ignorieren")->trigger();
    finishOperations();
    const auto stored = library.store->items();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, LibraryItemState::ignored);
    // The reason is stored with the state, so an item ignored by the user can be told from one
    // ignored for another cause.
    EXPECT_EQ(stored[0].ignoreReason, LibraryIgnoreReason::user);
    EXPECT_EQ(inspections, 0);

    // The file went since: named as gone, and the desktop is not asked.
    std::filesystem::remove(item.sourceURL.path());
    button(row, "openPDF")->click();
    EXPECT_EQ(coordinator.status(), "Die Datei \u201Ewartet.pdf\u201C ist nicht mehr vorhanden.");
    // Still the one request from the beginning of the test.
    EXPECT_EQ(desktop->opened.size(), 1u);
}

TEST_F(InboxItemRowTest, UndoPutsAFilingOfTheRealEngineBack) {
    const LibraryRoot root =
        watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& folder) { folder.allowsMutations = true; });
    // The target folder must exist before the filing, and it lies outside the watched folder.
    std::filesystem::create_directories(disk / "Ablage");
    const LibraryItem item = storeReadItem(root, "rechnung.pdf", LibraryItemState::ready);
    const support::FileURL target = support::FileURL::fromPath(disk / "Ablage", true);
    // Filing runs as a coroutine, and waitFor() keeps the event loop going until it is done. The
    // three assertions after it make sure that the file has really moved, or the undo would have
    // nothing to prove.
    ASSERT_TRUE(QCoro::waitFor(coordinator.file(item, "2024-03-05 - Hetzner.pdf", {target}, false, false, false)))
        << coordinator.status();
    ASSERT_FALSE(std::filesystem::exists(item.sourceURL.path()));
    ASSERT_TRUE(std::filesystem::exists(disk / "Ablage/2024-03-05 - Hetzner.pdf"));
    // The undo needs the record as the filing left it. The local item still describes the state
    // before.
    const LibraryItem filed = coordinator.items().at(0);
    ASSERT_EQ(filed.state, LibraryItemState::completed);

    ui::InboxItemRow& row = makeRow(filed);
    ASSERT_TRUE(shown(row, "undo"));
    button(row, "history")->click();
    EXPECT_EQ(histories, 1);
    button(row, "undo")->click();
    // The undo looks the operation up before it claims the coordinator.
    EXPECT_TRUE(testing::runEventsUntil(
        [this] { return coordinator.status() == "Ablage r\u00FCckg\u00E4ngig gemacht."; }, std::chrono::seconds(20)))
        << coordinator.status();
    // The status text may appear before the operation has fully ended, so the disk is checked only
    // after this.
    finishOperations();
    EXPECT_TRUE(std::filesystem::exists(item.sourceURL.path()));
    EXPECT_FALSE(std::filesystem::exists(disk / "Ablage/2024-03-05 - Hetzner.pdf"));
}

// ---- In the window

class InboxItemRowInWindowTest : public testing::InboxWindowTest {
protected:
    ui::InboxViewTesting view{window};
};

TEST_F(InboxItemRowInWindowTest, PrepareAndHistoryOpenTheirSheetsForTheRowsItem) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    LibraryItem item = storeItem("bereit.pdf", LibraryItemState::ready, inbox);
    // Without an operation a ready item would get a comparison row. The ID gives it an item row
    // and also its history button, so one row can serve both clicks.
    item.operationID = support::UUID::random();
    library.store->saveItem(item);
    reload();
    QWidget* row = view.row(item.id);
    ASSERT_NE(qobject_cast<ui::InboxItemRow*>(row), nullptr);
    row->findChild<QPushButton*>(QStringLiteral("prepare"))->click();
    ASSERT_TRUE(window.editing());
    EXPECT_EQ(window.editing()->id, item.id);
    // Closes the first sheet before the second is opened, and the last line does the same so that
    // none is open when the window is torn down.
    window.setEditing(std::nullopt);
    row->findChild<QPushButton*>(QStringLiteral("history"))->click();
    ASSERT_TRUE(window.history());
    EXPECT_EQ(window.history()->id, item.id);
    window.setHistory(std::nullopt);
}

TEST_F(InboxItemRowInWindowTest, TheInspectorOpensOnTheFilesOwnNameWithANewModelEachTime) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    LibraryItem bare = storeItem("ohne.pdf", LibraryItemState::waiting, inbox);
    // The item as stored opens nothing: neither the flag nor a model appears. The copy below, with
    // its fingerprint filled in, does open.
    view.openInspector(bare);
    EXPECT_FALSE(window.showInspector());
    EXPECT_EQ(window.inspector(), nullptr);

    LibraryItem item = bare;
    item.sourceURL = support::FileURL::fromPath(disk / "Eingang/Scan 0001.pdf");
    item.proposedName = "2024-03-05 - Hetzner.pdf";
    // The inspector's document repeats the size 4711 and the hash from here. No file "Scan
    // 0001.pdf" is written in this test, so those values come from the record and not from reading
    // the disk.
    item.fingerprint = file_renaming::RenameFingerprint{4711, std::string(64, 'a'), "1:2"};
    view.openInspector(item);
    ASSERT_TRUE(window.showInspector());
    const auto first = window.inspector();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->documents().size(), 1u);
    EXPECT_EQ(first->documents()[0],
              (document_workflow::DocumentRecord{item.sourceURL, 4711, std::string(64, 'a'), std::nullopt, 0}));
    EXPECT_EQ(first->selection(), item.sourceURL);
    // The proposal starts from the file's name on disk, although the item already carries a
    // different proposed name.
    EXPECT_EQ(first->proposedName(), "Scan 0001.pdf");

    window.setShowInspector(false);
    view.openInspector(item);
    EXPECT_TRUE(window.showInspector());
    EXPECT_NE(window.inspector(), first);
    window.setShowInspector(false);
}

TEST_F(InboxItemRowInWindowTest, NoControlOfThePaneOrOfAnyRowOpensTheInspector) {
    // With the consent given, the AI entry is enabled too and is triggered along with the others
    // below.
    inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.cloudAnalysisConsent = true; });
    for (const LibraryItemState state : {LibraryItemState::waiting, LibraryItemState::review, LibraryItemState::ready,
                                         LibraryItemState::ignored, LibraryItemState::completed})
        for (const bool operation : {false, true}) {
            // Five states, each with and without an operation, give ten items. The suffix keeps
            // their file names apart, for example "ready.pdf" and "ready-op.pdf".
            LibraryItem item = storeItem(std::string(document_library::rawValue(state)) + (operation ? "-op" : "") +
                                             ".pdf",
                                         state, inbox);
            // The inspector opened for an item with a fingerprint in the test before, so these
            // items carry one as well. Otherwise a control that did open it could go unnoticed.
            item.fingerprint = file_renaming::RenameFingerprint{1, std::string(64, '0'), "1:1"};
            if (operation) item.operationID = support::UUID::random();
            library.store->saveItem(item);
        }
    reload();
    window.setCategory(QStringLiteral("all"));
    auto& pane = view.pane();
    for (QAbstractButton* control : pane.findChildren<QAbstractButton*>()) {
        // A menu's button would only open the menu, whose entries follow.
        auto* tool = qobject_cast<QToolButton*>(control);
        if (!control->isVisibleTo(&pane) || !control->isEnabled() || (tool && (tool->menu() || ui::RowMenu::of(tool)))) continue;
        control->click();
        // A click may have opened a sheet. Both are closed at once so that the next control is
        // clicked in the plain window.
        window.setEditing(std::nullopt);
        window.setHistory(std::nullopt);
    }
    // Triggering the actions directly needs no open menu, and a menu on screen could hold up the
    // test.
    for (QMenu* menu : pane.findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->isEnabled()) action->trigger();
    // An action may do its work later, so the inspector is checked only when nothing is running
    // any more.
    finishOperations();
    EXPECT_FALSE(window.showInspector());
    EXPECT_EQ(window.inspector(), nullptr);
}

TEST_F(InboxItemRowInWindowTest, MarkupAndAmpersandsInNamesReasonsAndStatusShowLiterally) {
    const std::string markup = "<b>x</b><img src=x>.pdf";
    inbox = watch("Eingang", LibraryRootRole::inbox);
    LibraryItem item = storeItem(markup, LibraryItemState::waiting, inbox, markup);
    // No tag here: Qt shows such a tool tip as it stands, so an escaped "&"
    // would reach the screen as "&amp;".
    item.reason = "M\u00FCller & S\u00F6hne, Grund";
    library.store->saveItem(item);
    access.setStatus("<i>" + markup + "</i>");
    reload();
    window.setCategory(QStringLiteral("waiting"));
    // Wide enough for the short name to stay on its lines, since the name label replaces the end
    // of a longer text with an ellipsis and text() would then differ.
    window.resize(1120, 740);
    window.show();
    QCoreApplication::processEvents();
    QWidget* row = view.row(item.id);
    ASSERT_NE(row, nullptr);
    const QString path = QString::fromStdString(item.sourceURL.path());
    const std::pair<QLabel*, QString> shownTexts[] = {
        {row->findChild<QLabel*>(QStringLiteral("name")), QString::fromStdString(markup)},
        {row->findChild<QLabel*>(QStringLiteral("path")), path},
        {row->findChild<QLabel*>(QStringLiteral("reason")), QString::fromStdString(item.reason)},
        {view.status(), QString::fromStdString(coordinator.status())},
    };
    for (const auto& [label, text] : shownTexts) {
        // A QLabel left to detect the format itself would treat the tags as markup. The plain
        // format has to be set, because text() returns the same string either way.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
        EXPECT_EQ(label->text(), text);
        // Tool tips have no format setting, and Qt renders one that looks like markup as rich
        // text. The raw string may therefore be escaped, and the comparison is made with what the
        // user would read.
        EXPECT_EQ(testing::shownToolTip(label->toolTip()), text);
    }
}

}  // namespace
}  // namespace vaderuzuze
