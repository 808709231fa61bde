// The archive hints screen in the main window over a real coordinator and
// library: one group per archive folder with hints, in the folders' order,
// each hint handed to the review sheet.
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "inbox_window_fixture.hpp"
#include "ui/connections/archive_review_view.hpp"
#include "ui/widgets/disclosure_section.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/inbox/inbox_categories.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Fills a library with folders and items, shows the archive hints category in the main window and
// compares the groups on screen with the coordinator's roots and items. A test registers folders
// with watch and items with storeItem, then calls reload, opens the category through screen() and
// calls settle before it looks. The static helpers turn the widgets into plain lists of texts, so
// that order and content are compared together. TearDown closes a review sheet left open before it
// waits for running operations.
class ArchiveReviewViewTest : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        // Shown at a fixed size so that the layout gives the groups real positions, by which
        // groups() sorts them.
        window.resize(1280, 800);
        window.show();
    }
    void TearDown() override {
        if (auto* sheet = window.findChild<ui::FilingReviewSheet*>()) sheet->reject();
        finishOperations();
    }

    ui::ArchiveReviewView& screen() {
        // Goes through the window's own category switch, so each call also brings the screen to
        // the front.
        window.setCategory(ui::category::archiveReview);
        auto* found = window.findChild<ui::ArchiveReviewView*>();
        EXPECT_NE(found, nullptr);
        return *found;
    }

    // The groups as shown, top to bottom.
    static std::vector<ui::DisclosureSection*> groups(const ui::ArchiveReviewView& view) {
        std::vector<ui::DisclosureSection*> shown;
        for (auto* group : view.findChildren<ui::DisclosureSection*>(QStringLiteral("archiveFolder")))
            shown.push_back(group);
        // findChildren follows the order of the child objects, which need not be the order on
        // screen, so the groups are sorted by height. y() counts from the parent, which is why the
        // comparison needs groups that share one.
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }
    static std::vector<std::string> labels(const std::vector<ui::DisclosureSection*>& shown) {
        std::vector<std::string> texts;
        for (auto* group : shown) texts.push_back(group->header()->text().toStdString());
        return texts;
    }
    // Not sorted, unlike groups(): the names come in child order, and they are found in a closed
    // group too, since findChildren ignores visibility.
    static std::vector<std::string> fileNames(const ui::DisclosureSection& group) {
        std::vector<std::string> names;
        for (QLabel* label : group.findChildren<QLabel*>(QStringLiteral("fileName")))
            names.push_back(label->text().toStdString());
        return names;
    }
    // Delivers the posted events first and then runs the event loop once, so that work set off by
    // the first step is also done before a test looks.
    void settle() {
        testing::drainPostedEvents();
        QApplication::processEvents();
    }
};

TEST_F(ArchiveReviewViewTest, WithoutArchiveFoldersOnlyTheExplanationShows) {
    const auto inboxRoot = watch("Eingang", LibraryRootRole::inbox);
    // Ready, but in an inbox folder, so it must not count as an archive hint.
    storeItem("bereit.pdf", LibraryItemState::ready, inboxRoot);
    reload();
    ui::ArchiveReviewView& view = screen();
    settle();
    std::vector<std::string> shownTexts;
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view)) shownTexts.push_back(label->text().toStdString());
    // The whole list is compared, so a second visible label of any kind fails the test.
    EXPECT_EQ(shownTexts, std::vector<std::string>{
                              "Archivhinweise werden nach Ordner gesammelt. Sie l\u00F6sen keine automatische "
                              "KI-Analyse aus und z\u00E4hlen nicht als neue Eing\u00E4nge."});
    EXPECT_TRUE(groups(view).empty());
    EXPECT_TRUE(view.findChildren<QPushButton*>().isEmpty());
}

TEST_F(ArchiveReviewViewTest, TwoFoldersWithHintsGiveTwoClosedGroupsInTheFoldersOrder) {
    // A disabled archive folder still gets its group as long as it holds hints.
    const auto steuer = watch("Steuer", LibraryRootRole::archive, [](LibraryRoot& root) { root.enabled = false; });
    const auto vertraege = watch("Vertraege", LibraryRootRole::archive);
    const auto leer = watch("Leer", LibraryRootRole::archive);
    const auto inboxRoot = watch("Eingang", LibraryRootRole::inbox);
    storeItem("a.pdf", LibraryItemState::review, vertraege);
    storeItem("s.pdf", LibraryItemState::ready, steuer);
    storeItem("erledigt.pdf", LibraryItemState::completed, vertraege);
    storeItem("b.pdf", LibraryItemState::ready, vertraege);
    // Waiting items are no hints, so this folder, with nothing else in it, gets no group.
    storeItem("wartet.pdf", LibraryItemState::waiting, leer);
    storeItem("eingang.pdf", LibraryItemState::ready, inboxRoot);
    reload();
    // a.pdf and b.pdf from Vertraege and s.pdf from Steuer make 3; the completed, the waiting and
    // the inbox item drop out.
    ASSERT_EQ(coordinator.archiveReviewCount(), 3);

    ui::ArchiveReviewView& view = screen();
    settle();
    std::vector<std::string> expected;
    // The expected order is taken from the coordinator's roots and not from the watch calls above,
    // so the test holds however the coordinator sorts its folders.
    for (const auto& root : coordinator.roots()) {
        if (root.id == steuer.id) expected.push_back("Steuer: 1 Hinweise");
        if (root.id == vertraege.id) expected.push_back("Vertraege: 2 Hinweise");
    }
    const auto shown = groups(view);
    EXPECT_EQ(labels(shown), expected);
    for (auto* group : shown) {
        EXPECT_FALSE(group->expanded());
        // isVisibleTo leaves the window out of account: the content is hidden by the group itself.
        EXPECT_FALSE(group->content()->isVisibleTo(&view));
    }
    // Within a group the items keep the coordinator's order.
    std::vector<std::string> order;
    // Filtered the way the screen should do it: erledigt.pdf belongs to the same folder but is
    // dropped by isArchiveReview.
    for (const auto& item : coordinator.items())
        if (item.rootID == vertraege.id && coordinator.isArchiveReview(item))
            order.push_back(item.sourceURL.lastPathComponent());
    EXPECT_EQ(fileNames(*view.groups().at(vertraege.id)), order);

    // A group the user opened stays open when the items change.
    view.groups().at(vertraege.id)->setExpanded(true);
    storeItem("c.pdf", LibraryItemState::review, vertraege);
    reload();
    settle();
    // Looked up by folder id again, since a reload may put a new widget in the old one's place;
    // the open state has to carry over to it.
    EXPECT_TRUE(view.groups().at(vertraege.id)->expanded());
    EXPECT_EQ(view.groups().at(vertraege.id)->header()->text(), QStringLiteral("Vertraege: 3 Hinweise"));
    EXPECT_FALSE(view.groups().at(steuer.id)->expanded());
}

TEST_F(ArchiveReviewViewTest, BehindAnotherCategoryTheScreenRebuildsOnlyWhenShownAgain) {
    const auto vertraege = watch("Vertraege", LibraryRootRole::archive);
    storeItem("a.pdf", LibraryItemState::review, vertraege);
    reload();
    ui::ArchiveReviewView& view = screen();
    settle();
    // A QPointer turns null when its widget is deleted, so the comparisons below also notice a
    // group that was thrown away and built anew.
    const QPointer<ui::DisclosureSection> before = view.groups().at(vertraege.id);
    ASSERT_EQ(before->header()->text(), QStringLiteral("Vertraege: 1 Hinweise"));

    // Hidden, reloads leave the groups as they were built.
    window.setCategory(ui::category::inbox);
    // Two reloads, each with one more hint, while the header must go on saying 1.
    for (const char* name : {"b.pdf", "c.pdf"}) {
        storeItem(name, LibraryItemState::ready, vertraege);
        reload();
        settle();
    }
    EXPECT_EQ(view.groups().at(vertraege.id), before.data());
    EXPECT_EQ(before->header()->text(), QStringLiteral("Vertraege: 1 Hinweise"));

    // Shown again, it lists what the library holds now.
    window.setCategory(ui::category::archiveReview);
    settle();
    // Another widget than before, and its count takes in both hidden reloads at once: a.pdf, b.pdf
    // and c.pdf make 3.
    EXPECT_NE(view.groups().at(vertraege.id), before.data());
    EXPECT_EQ(view.groups().at(vertraege.id)->header()->text(), QStringLiteral("Vertraege: 3 Hinweise"));
}

TEST_F(ArchiveReviewViewTest, AnAmpersandInAFolderNameIsShownAndGivesNoShortcut) {
    const auto archiveRoot = watch("Bau & Wohnen", LibraryRootRole::archive);
    storeItem("hinweis.pdf", LibraryItemState::review, archiveRoot);
    reload();
    ui::ArchiveReviewView& view = screen();
    settle();
    // Fatal, because the next line dereferences the first group.
    ASSERT_EQ(view.groups().size(), 1U);
    const ui::DisclosureSection& group = *view.groups().begin()->second;
    EXPECT_EQ(group.title(), QStringLiteral("Bau & Wohnen: 1 Hinweise"));
    // In a Qt button text a single ampersand marks the shortcut letter. title() keeps the folder
    // name as it is, while the header's text must yield no mnemonic.
    EXPECT_TRUE(QKeySequence::mnemonic(group.header()->text()).isEmpty()) << group.header()->text().toStdString();
}

TEST_F(ArchiveReviewViewTest, PruefenIsInertWhileBusyAndOtherwiseOpensTheReviewInTheMainWindow) {
    const auto archiveRoot = watch("Archiv", LibraryRootRole::archive);
    const auto inboxRoot = watch("Eingang", LibraryRootRole::inbox);
    auto hint = storeItem("hinweis.pdf", LibraryItemState::review, archiveRoot, "2023-06-30 - Bundeskasse.pdf");
    hint.reason = "Archivhinweis: Dateiname unklar";
    // The reason was set on the test's own copy, so it has to be saved before reload can bring it
    // to the screen.
    library.store->saveItem(hint);
    auto waiting = storeItem("wartet.pdf", LibraryItemState::waiting, inboxRoot);
    // Puts a tiny file at the waiting item's path, so that the retry below finds something there.
    std::ofstream(waiting.sourceURL.path()) << "%PDF-1.4\n%%EOF\n";
    reload();
    ui::ArchiveReviewView& view = screen();
    settle();
    view.groups().begin()->second->setExpanded(true);
    auto* review = view.findChild<QPushButton*>(QStringLiteral("review"));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->text(), QStringLiteral("Pr\u00FCfen"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("reason"))->text(), QStringLiteral("Archivhinweis: Dateiname unklar"));

    // The task is kept in a local because the test looks at the screen while the retry is under
    // way and waits for its end further down.
    QCoro::Task<> retry = coordinator.retry(waiting);
    ASSERT_TRUE(testing::runEventsUntil([this] { return coordinator.busy(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(review->isEnabled());
    EXPECT_TRUE(view.groups().begin()->second->header()->isEnabled()) << "groups still open and close";
    QCoro::waitFor(retry);
    finishOperations();
    // Looked up again: the retry may change the items and make the screen rebuild its groups,
    // which would leave the old pointer dangling.
    review = view.findChild<QPushButton*>(QStringLiteral("review"));
    EXPECT_TRUE(review->isEnabled());

    review->click();
    ASSERT_TRUE(window.editing().has_value());
    EXPECT_EQ(window.editing()->id, hint.id);
    auto* sheet = window.findChild<ui::FilingReviewSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->item().id, hint.id);
    // The sheet belongs to the main window and not to the archive screen, so a rebuild of the
    // screen does not take it away.
    EXPECT_EQ(sheet->parentWidget(), &window);
}

TEST_F(ArchiveReviewViewTest, TheKeyboardOpensGroupsWithSpaceAndReachesPruefenByTab) {
    const auto archiveRoot = watch("Archiv", LibraryRootRole::archive);
    storeItem("hinweis.pdf", LibraryItemState::ready, archiveRoot);
    reload();
    ui::ArchiveReviewView& view = screen();
    QApplication::setActiveWindow(&window);
    // Focus moves only within an active window, so the key presses below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    ui::DisclosureSection* group = view.groups().begin()->second;
    group->header()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(group->header(), Qt::Key_Space);
    EXPECT_TRUE(group->expanded());
    auto* review = view.findChild<QPushButton*>(QStringLiteral("review"));
    // Sent to whichever widget has the focus now. The button can be reached because the group was
    // opened before; Tab passes over hidden widgets.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), review);
    QTest::keyClick(review, Qt::Key_Space);
    EXPECT_TRUE(window.editing().has_value());
}

}  // namespace
}  // namespace vaderuzuze
