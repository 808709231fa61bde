// The sidebar as the user reads it: three sections, eleven categories, four
// live counts, and the Gmail button; and what choosing a category does.
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

#include "coordinator/settings/app_settings.hpp"
#include "inbox_window_fixture.hpp"
#include "ui/connections/gmail_source_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Reads the sidebar the way a user sees it, by row text, and by the category id stored under
// Qt::UserRole when a test needs one particular row. The tests write items to the library, call
// reload() and then compare row labels with the coordinator's counts and the window's lists.
// Choosing works in both directions: setCategory() moves the window directly, while
// setCurrentItem() on the list stands for the user's click and has to reach the window from there.
// What choosing "completed" acknowledges is checked in the row label, the coordinator's signal and
// the stored settings.
class InboxSidebarTest : public testing::InboxWindowTest {
protected:
    QListWidget* list() const { return window.findChild<QListWidget*>(QStringLiteral("sidebar")); }

    // Keeps list order and includes the section headers, so a comparison with it fixes wording,
    // order and number of rows together.
    QStringList rowTexts() const {
        QStringList texts;
        for (int index = 0; index < list()->count(); ++index) texts << list()->item(index)->text();
        return texts;
    }

    // Finds a row by its category id, not its label, because labels carry counts that change.
    // Gives null when no row holds the id.
    QListWidgetItem* row(const QString& category) const {
        for (int index = 0; index < list()->count(); ++index)
            if (list()->item(index)->data(Qt::UserRole).toString() == category) return list()->item(index);
        return nullptr;
    }
};

TEST_F(InboxSidebarTest, ShowsThreeSectionsElevenCategoriesWithLiveCountsAndTheMailButton) {
    storeEveryState();
    // The three headers stand in the same list as the eleven categories, which makes 14 texts. The
    // Gmail button is not among them, as it is a widget of its own.
    EXPECT_EQ(rowTexts(), (QStringList{"Deine Ablage", "Zu prüfen (3)", "Wartet (1)", "Erledigt (1 neu)",
                                       "Ablageverlauf", "Bibliothek", "Gesamter Bestand", "Archivhinweise (1)",
                                       "Archiv & ignoriert", "Exakte Kopien", "Einrichtung", "Überwachte Ordner",
                                       "Ablageprofile", "KI-Verbindung"}));
    // The numbers behind the labels: 3 belongs to "Zu prüfen (3)", 1 to "Archivhinweise (1)".
    EXPECT_EQ(coordinator.actionableCount(), 3);
    EXPECT_EQ(coordinator.archiveReviewCount(), 1);
    for (const char* header : {"Deine Ablage", "Bibliothek", "Einrichtung"}) {
        const auto found = list()->findItems(QString::fromUtf8(header), Qt::MatchExactly);
        // Has to be an ASSERT, since the next line reads found[0].
        ASSERT_EQ(found.size(), 1);
        EXPECT_FALSE(found[0]->flags() & Qt::ItemIsSelectable) << header;
    }
    auto* mail = window.findChild<QPushButton*>(QStringLiteral("connectMail"));
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->text(), QStringLiteral("Gmail verbinden…"));

    // The archive item is a hint, listed with everything but not in the inbox.
    window.setCategory(QStringLiteral("all"));
    const std::vector<std::string> all = fileNames(window.categoryItems());
    EXPECT_NE(std::find(all.begin(), all.end(), "altbestand.pdf"), all.end());
    window.setCategory(QStringLiteral("inbox"));
    // Compares the whole list in its order, so altbestand.pdf turning up here would fail it as
    // well.
    EXPECT_EQ(fileNames(window.categoryItems()),
              (std::vector<std::string>{"bereit.pdf", "pruefen.pdf", "ohne-ordner.pdf"}));

    // A change stored and reloaded shows without any action of the user.
    storeItem("neu.pdf", LibraryItemState::ready, inbox);
    // A review item in the archive folder counts as an archive hint, not as inbox work. Of the
    // three new items only neu.pdf therefore raises "Zu prüfen", from 3 to 4, while the hints go
    // from 1 to 2 and the waiting items from 1 to 2.
    storeItem("auch-alt.pdf", LibraryItemState::review, archive);
    storeItem("wartet-auch.pdf", LibraryItemState::waiting, inbox);
    reload();
    EXPECT_EQ(row("inbox")->text(), QStringLiteral("Zu prüfen (4)"));
    EXPECT_EQ(row("waiting")->text(), QStringLiteral("Wartet (2)"));
    EXPECT_EQ(row("archive-review")->text(), QStringLiteral("Archivhinweise (2)"));
}

TEST_F(InboxSidebarTest, AnEmptyLibraryShowsZeroCountsAndHidesNoRow) {
    EXPECT_EQ(window.category(), QStringLiteral("inbox"));
    EXPECT_EQ(list()->currentItem(), row("inbox"));
    EXPECT_EQ(rowTexts().size(), 14);
    for (const char* text : {"Zu prüfen (0)", "Wartet (0)", "Erledigt (0 neu)", "Archivhinweise (0)"})
        EXPECT_TRUE(rowTexts().contains(QString::fromUtf8(text))) << text;
    // rowTexts() would list a hidden row too, so visibility needs this check of its own.
    for (int index = 0; index < list()->count(); ++index) EXPECT_FALSE(list()->item(index)->isHidden());
}

TEST_F(InboxSidebarTest, ChoosingACategoryEmptiesTheSearchAndOpeningCompletedAcknowledgesOnce) {
    storeEveryState();
    window.setCategory(QStringLiteral("waiting"));
    window.setSearch(QStringLiteral("wartet"));
    // Selects through the list and not through setCategory(), so the path from the selection to
    // the window is what gets tested.
    list()->setCurrentItem(row("inbox"));
    EXPECT_EQ(window.category(), QStringLiteral("inbox"));
    EXPECT_EQ(window.search(), QString());

    window.setSearch(QStringLiteral("x"));
    // Attached before "completed" is chosen, so that its acknowledgement is counted.
    QSignalSpy acknowledged(&coordinator, &InboxCoordinator::seenCompletionsChanged);
    list()->setCurrentItem(row("completed"));
    EXPECT_EQ(window.search(), QString());
    EXPECT_EQ(row("completed")->text(), QStringLiteral("Erledigt (0 neu)"));
    // The acknowledgement must reach the settings under the item's completion key; the label alone
    // would not show that it was stored.
    EXPECT_TRUE(appSettings()
                    .value(QString::fromLatin1(InboxCoordinator::kSeenCompletionsKey))
                    .toStringList()
                    .contains(QString::fromStdString(InboxCoordinator::completionKey(*completed))));
    // How many signals one choice sends is left open. The number is only noted, so that a repeated
    // choice can be shown to add none.
    const qsizetype calls = acknowledged.count();
    EXPECT_GT(calls, 0);

    // Choosing it again calls nothing.
    window.setCategory(QStringLiteral("completed"));
    list()->setCurrentItem(row("completed"));
    EXPECT_EQ(acknowledged.count(), calls);

    // A completion stored while the category stays raises the count again.
    storeItem("noch-eins.pdf", LibraryItemState::completed, inbox);
    reload();
    EXPECT_EQ(row("completed")->text(), QStringLiteral("Erledigt (1 neu)"));
    EXPECT_EQ(window.category(), QStringLiteral("completed"));
}

TEST_F(InboxSidebarTest, TheMailButtonOpensTheGmailSheetAndKeepsTheSelectedRow) {
    window.setCategory(QStringLiteral("profiles"));
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("connectMail"))->click();
    EXPECT_TRUE(window.showMail());
    auto* sheet = window.findChild<ui::GmailSourceView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // Gmail is no category, so opening its sheet must leave both the category and the list
    // selection alone.
    EXPECT_EQ(window.category(), QStringLiteral("profiles"));
    EXPECT_EQ(list()->currentItem(), row("profiles"));
    // Closing the sheet from its own side has to bring showMail() back to false, so the window's
    // state follows the sheet.
    sheet->reject();
    EXPECT_FALSE(window.showMail());
}

}  // namespace
}  // namespace vaderuzuze
