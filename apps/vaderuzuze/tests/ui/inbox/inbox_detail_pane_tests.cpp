// The inbox window's detail pane over a real coordinator and library: which
// parts it shows for each category, search and status, which row each item
// gets and when a row is usable, that rows outlive reloads, and the drop
// target.
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support/date.hpp"
#include "ui/widgets/content_unavailable_view.hpp"
#include "ui/inbox/dropped_files.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/inbox/inbox_item_list.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/inbox/inbox_welcome_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using support::FileURL;

// The status text with both counts at zero. In the inbox category without items this text makes
// the status line disappear, while the coordinator's initial status keeps it. With items in the
// library, or in the other categories of the table below, the line shows even for this text.
constexpr const char* kNothingToCheck =
    "0 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil";

// The tests change records in the store, call reload(), and then read the pane through the view
// helper, so what they see has gone through the coordinator and the real widgets. The helpers
// below look a widget up again on each call, because a reload or a change of category may put
// another one in its place.
class InboxDetailPaneTest : public testing::InboxWindowTest {
protected:
    // Dereferences the search result without a check, so the pane must contain such a view when
    // this is called. The table test first confirms that the current screen is
    // "contentUnavailable".
    ui::ContentUnavailableView& unavailable() const {
        return *view.pane().findChild<ui::ContentUnavailableView*>();
    }
    // qobject_cast gives null for a null pointer as well as for another type, so false means
    // either "no row" or "another kind of row". A test that wants a certain kind must therefore
    // expect true from the matching helper, not false from the other one.
    bool isComparison(const support::UUID& id) const {
        return qobject_cast<ui::FilingComparisonRow*>(view.row(id)) != nullptr;
    }
    bool isItemRow(const support::UUID& id) const { return qobject_cast<ui::InboxItemRow*>(view.row(id)) != nullptr; }

    // Bound to the base fixture's window. Base members are built before this one and destroyed
    // after it, so the reference holds for the helper's whole life.
    ui::InboxViewTesting view{window};
};

// ---- Rules 1 to 4

TEST_F(InboxDetailPaneTest, HeaderHintContentAndStatusLineFollowCategorySearchAndStatus) {
    // The two last fields have defaults, so only the cases that end on the "contentUnavailable"
    // screen spell them out. The checks on title and symbol are skipped for all other screens.
    struct Case {
        const char* name;
        const char* category;
        const char* search;
        bool withItems;      // one ready inbox item and one completed item
        const char* status;  // none: the coordinator's initial status
        bool header, field, hint, statusLine;
        const char* screen;
        const char* unavailableTitle = "";
        const char* symbol = "";
    };
    // Three rules can be read from the table. The header is missing only on the welcome screen.
    // The search field needs items in the category or a search text: "waiting" without a search
    // has neither and shows no field, while "zzz" keeps it even in an empty inbox. The hint
    // belongs to an inbox that has items, even when the search hides them all. "Empty waiting"
    // runs with items on purpose, since a ready and a completed item both stay out of that
    // category.
    const Case cases[] = {
        {"empty inbox, nothing to check", "inbox", "", false, kNothingToCheck, false, false, false, false, "welcome"},
        {"empty inbox, initial status", "inbox", "", false, nullptr, false, false, false, true, "welcome"},
        {"search without hits", "inbox", "zzz", true, kNothingToCheck, true, true, true, true, "contentUnavailable",
         "Keine passenden Dokumente", "magnifyingglass"},
        {"search without hits in an empty inbox", "inbox", "zzz", false, kNothingToCheck, true, true, false, false,
         "contentUnavailable", "Keine passenden Dokumente", "magnifyingglass"},
        {"empty waiting", "waiting", "", true, kNothingToCheck, true, false, false, true, "contentUnavailable",
         "Noch keine Eintr\u00E4ge", "tray"},
        {"inbox with items", "inbox", "", true, kNothingToCheck, true, true, true, true, "itemList"},
        {"completed with items", "completed", "", true, kNothingToCheck, true, true, false, true, "itemList"},
        {"history", "history", "", true, kNothingToCheck, true, false, false, true, "historyScreen"},
        {"archive hints", "archive-review", "", true, kNothingToCheck, true, false, false, true,
         "archiveReviewScreen"},
        {"roots", "roots", "", true, kNothingToCheck, true, false, false, true, "observedRoots"},
        {"profiles", "profiles", "", true, kNothingToCheck, true, false, false, true, "profilesScreen"},
        {"connection", "connection", "", true, kNothingToCheck, true, false, false, true, "connectionScreen"},
        {"copies", "copies", "", false, kNothingToCheck, true, false, false, true, "copiesScreen"},
    };
    inbox = watch("Eingang", LibraryRootRole::inbox);
    // Taken before the loop, because the cases overwrite the status and the second one needs the
    // first text back.
    const std::string initialStatus = coordinator.status();
    // Ignored items are listed by none of the categories above.
    LibraryItem ready = storeItem("bereit.pdf", LibraryItemState::ready, inbox);
    LibraryItem done = storeItem("erledigt.pdf", LibraryItemState::completed, inbox);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Both records live through all cases and only change state, so a case without items still
        // runs over a library that holds two records. They are reset in each round, whatever the
        // case before left.
        ready.state = test.withItems ? LibraryItemState::ready : LibraryItemState::ignored;
        done.state = test.withItems ? LibraryItemState::completed : LibraryItemState::ignored;
        library.store->saveItem(ready);
        library.store->saveItem(done);
        reload();
        // Set after the reload, so a text left behind by loading cannot decide whether the status
        // line shows.
        access.setStatus(test.status ? test.status : initialStatus);
        window.setCategory(QString::fromLatin1(test.category));
        window.setSearch(QString::fromUtf8(test.search));

        EXPECT_EQ(view.shows("header"), test.header);
        EXPECT_EQ(view.shows("search"), test.field);
        EXPECT_EQ(view.shows("hint"), test.hint);
        EXPECT_EQ(view.shows("statusLine"), test.statusLine);
        EXPECT_EQ(view.screen(), QString::fromLatin1(test.screen));
        // Without a header there is no title to compare, so the welcome cases skip this.
        if (test.header) {
            EXPECT_EQ(view.pane().findChild<QLabel*>(QStringLiteral("title"))->text(), window.title());
        }
        if (view.screen() == QStringLiteral("contentUnavailable")) {
            EXPECT_EQ(unavailable().title(), QString::fromUtf8(test.unavailableTitle));
            EXPECT_EQ(unavailable().symbol(), test.symbol);
            // The symbol tells the two reasons apart: "tray" stands for a category without
            // entries, the magnifying glass for a search without hits. The std::string is needed
            // because comparing two char pointers would compare addresses, not text.
            EXPECT_EQ(unavailable().description(),
                      QString::fromUtf8(std::string(test.symbol) == "tray"
                                            ? "Hier erscheinen die zugeh\u00F6rigen Dokumente und Aktionen."
                                            : "Versuche einen anderen Suchbegriff."));
        }
        if (test.statusLine) {
            EXPECT_EQ(view.status()->text().toStdString(), coordinator.status());
        }
        // Later cases thus switch from the inbox and not from whichever screen the previous case
        // opened.
        window.setCategory(QStringLiteral("inbox"));
    }
}

TEST_F(InboxDetailPaneTest, ASearchKeepsItsFieldUntilItIsClearedAndTypingFiltersAtOnce) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    const LibraryItem waiting = storeItem("scan0001.pdf", LibraryItemState::waiting, inbox);
    storeItem("scan0002.pdf", LibraryItemState::waiting, inbox);
    reload();
    window.setCategory(QStringLiteral("waiting"));
    // Found once and used to the end of the test, across a reload and the field's hiding, so the
    // pane must keep this one field and not build another.
    auto* field = view.pane().findChild<QLineEdit*>(QStringLiteral("search"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Dokument suchen"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Dokumente nach Dateiname durchsuchen"));
    EXPECT_LE(field->maximumWidth(), 300);

    // Only "scan0001.pdf" contains these digits, so one of the two rows must remain. The checks
    // follow the key presses directly, with no Enter and no wait, so a delayed filter would fail
    // here.
    QTest::keyClicks(field, QStringLiteral("0001"));
    EXPECT_EQ(window.search(), QStringLiteral("0001"));
    EXPECT_EQ(view.pane().list().cells().size(), 1u);
    EXPECT_NE(view.row(waiting.id), nullptr);

    // The category empties under the search: the field stays.
    for (const auto& item : library.store->items()) {
        LibraryItem ignored = item;
        ignored.state = LibraryItemState::ignored;
        library.store->saveItem(ignored);
    }
    reload();
    EXPECT_TRUE(view.shows("search"));
    EXPECT_EQ(unavailable().title(), QStringLiteral("Keine passenden Dokumente"));
    // clear() emits textChanged but not textEdited, and Backspace in an empty field edits nothing.
    // The explicit setSearch() makes the search empty whichever signal the pane listens to. With
    // no search text and no waiting item, the field goes and the message changes from "no match"
    // to "no entries".
    field->clear();
    QTest::keyClick(field, Qt::Key_Backspace);
    window.setSearch(QString());
    EXPECT_FALSE(view.shows("search"));
    EXPECT_EQ(unavailable().title(), QStringLiteral("Noch keine Eintr\u00E4ge"));
}

TEST_F(InboxDetailPaneTest, TheProgressIndicatorKeepsItsPlaceAndIsOnlyThereWhileBusy) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    storeItem("bereit.pdf", LibraryItemState::ready, inbox);
    reload();
    window.resize(1120, 740);
    // isVisible() is false for every child of a window that is not shown. Without this call the
    // idle check would pass for the wrong reason and the busy check would fail.
    window.show();
    auto* progress = view.pane().findChild<QProgressBar*>(QStringLiteral("progress"));
    const int statusX = view.status()->x();
    EXPECT_FALSE(progress->isVisible()) << "hidden from the eye and from accessibility while idle";
    // This size policy makes the layout reserve the bar's space while it is hidden, which is why
    // the status text beside it does not jump when work begins.
    EXPECT_TRUE(progress->sizePolicy().retainSizeWhenHidden());
    EXPECT_EQ(progress->minimum(), 0);
    // Qt draws a progress bar whose minimum and maximum are both 0 as a moving busy indicator
    // without a percentage.
    EXPECT_EQ(progress->maximum(), 0) << "indeterminate";
    {
        // The coordinator counts as busy for as long as this object lives, so the end of the block
        // is the end of the work. The bar must follow both changes without a turn of the event
        // loop.
        OperationSequence operation(coordinator);
        EXPECT_TRUE(progress->isVisible());
        // Layout changes are carried out by posted events. Comparing the position before they ran
        // would miss a shift.
        QCoreApplication::processEvents();
        EXPECT_EQ(view.status()->x(), statusX);
    }
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(InboxDetailPaneTest, WelcomeScreenKnowsInboxFoldersAndIsInertWhileBusy) {
    // A fresh lookup on each call, so no pointer is held across the watch() calls, which may
    // rebuild the screen.
    auto welcome = [this] { return view.pane().findChild<ui::InboxWelcomeView*>(QStringLiteral("welcome")); };
    // A folder with the archive role does not count as an inbox folder, so the first card is still
    // the one for a user without any.
    watch("Archiv", LibraryRootRole::archive);
    ASSERT_EQ(view.screen(), QStringLiteral("welcome"));
    EXPECT_NE(welcome()->findChild<QWidget*>(QStringLiteral("firstPDFCard")), nullptr) << "no inbox folder";
    watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.enabled = false; });
    EXPECT_NE(welcome()->findChild<QWidget*>(QStringLiteral("watchingCard")), nullptr) << "a disabled one counts";
    // The optional lets the operation end in the middle of the test through reset(). std::in_place
    // builds the object inside it, so it need not be movable or copyable.
    std::optional<OperationSequence> operation(std::in_place, coordinator);
    EXPECT_FALSE(welcome()->isEnabled());
    operation.reset();
    EXPECT_TRUE(welcome()->isEnabled());
}

// ---- Rows

TEST_F(InboxDetailPaneTest, EachItemGetsItsKindOfRowInTheCoordinatorsOrder) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    const LibraryItem ready = storeItem("a-bereit.pdf", LibraryItemState::ready, inbox);
    const LibraryItem review = storeItem("b-pruefen.pdf", LibraryItemState::review, inbox);
    // Same state as the first item, but with an operation ID. That alone turns its row from a
    // comparison into an item row.
    LibraryItem filing = storeItem("c-in-ablage.pdf", LibraryItemState::ready, inbox);
    filing.operationID = support::UUID::random();
    library.store->saveItem(filing);
    const LibraryItem waiting = storeItem("d-wartet.pdf", LibraryItemState::waiting, inbox);
    const LibraryItem ignored = storeItem("e-ignoriert.pdf", LibraryItemState::ignored, inbox);
    const LibraryItem done = storeItem("f-erledigt.pdf", LibraryItemState::completed, inbox);
    reload();

    window.setCategory(QStringLiteral("all"));
    EXPECT_TRUE(isComparison(ready.id));
    EXPECT_TRUE(isComparison(review.id));
    EXPECT_TRUE(isItemRow(filing.id)) << "an item in an operation";
    EXPECT_TRUE(isItemRow(waiting.id));
    EXPECT_TRUE(isItemRow(ignored.id));
    EXPECT_TRUE(isItemRow(done.id));
    // The names run from a to f in the order of storing, so sorting by name and keeping the stored
    // order give the same expected list. An item added here should keep both in step, or the
    // expectation starts to depend on the sort rule.
    std::vector<support::UUID> order;
    for (const ui::InboxListCell* cell : view.pane().list().cells()) order.push_back(cell->id());
    EXPECT_EQ(order, (std::vector{ready.id, review.id, filing.id, waiting.id, ignored.id, done.id}));

    // A comparison lies on the pane up to the list's edges; an item row
    // keeps the list's own separator, background and insets.
    for (const ui::InboxListCell* cell : view.pane().list().cells()) {
        // QMargins takes left, top, right and bottom, so a comparison touches the list's edges on
        // three sides and leaves 14 pixels below itself as the gap to the next row.
        const bool comparison = cell->kind() == ui::InboxRowKind::comparison;
        EXPECT_EQ(cell->hasSeparator(), !comparison);
        EXPECT_EQ(cell->autoFillBackground(), !comparison);
        EXPECT_EQ(cell->layout()->contentsMargins(),
                  comparison ? QMargins(0, 0, 0, 14) : QMargins(8, 4, 8, 4));
    }
}

TEST_F(InboxDetailPaneTest, ComparisonsStayUsableDuringAScanPassAndNotDuringOtherWork) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    const std::string invoice = document_workflow::testing::PDFWriter()
                                    .textLines({"Hetzner Online GmbH", "Rechnung Nr. R0012345",
                                                "Rechnungsdatum: 05.03.2024"})
                                    .data();
    const LibraryItem ready = storeItem("bereit.pdf", LibraryItemState::ready, inbox);
    LibraryItem waiting = storeItem("wartet.pdf", LibraryItemState::waiting, inbox);
    // Gives the waiting item a readable invoice, so the retry at the end has text to work with and
    // can bring the item out of its waiting state.
    std::ofstream(waiting.sourceURL.path(), std::ios::binary) << invoice;
    reload();
    window.setCategory(QStringLiteral("all"));
    EXPECT_TRUE(view.row(ready.id)->isEnabled());
    EXPECT_TRUE(view.row(waiting.id)->isEnabled());

    // A scan pass over 50 new PDFs, held on the worker.
    watch("Neu", LibraryRootRole::inbox);
    for (int index = 0; index < 50; ++index)
        std::ofstream(std::filesystem::path(disk / "Neu") / ("scan" + std::to_string(index) + ".pdf")) << "%PDF-1.4\n%%EOF\n";
    // The checks below need a pass that cannot finish between two lines, so the test stops here
    // when the scan could not be held.
    ASSERT_TRUE(holdScan());
    // Both flags matter: busy alone would also be true for other work, and in that case
    // comparisons are expected to be disabled.
    ASSERT_TRUE(coordinator.busy() && coordinator.isScanning());
    EXPECT_TRUE(view.row(ready.id)->isEnabled());
    EXPECT_FALSE(view.row(waiting.id)->isEnabled());
    // These three screens are disabled as a whole during the pass, while the next three stay
    // usable. The stack's current widget is read after each switch, since it differs per category.
    for (const char* screen : {"roots", "profiles", "copies"}) {
        window.setCategory(QString::fromLatin1(screen));
        EXPECT_FALSE(view.pane().findChild<QStackedWidget*>(QStringLiteral("content"))->currentWidget()->isEnabled())
            << screen;
    }
    for (const char* screen : {"history", "archive-review", "connection"}) {
        window.setCategory(QString::fromLatin1(screen));
        EXPECT_TRUE(view.pane().findChild<QStackedWidget*>(QStringLiteral("content"))->currentWidget()->isEnabled())
            << screen;
    }
    releaseScan();
    window.setCategory(QStringLiteral("all"));

    // Any other operation: a real retry during its two-second wait.
    waiting = *std::find_if(coordinator.items().begin(), coordinator.items().end(),
                            [&](const LibraryItem& item) { return item.id == waiting.id; });
    ASSERT_TRUE(coordinator.canRetry(waiting));
    view.row(waiting.id)->findChild<QPushButton*>(QStringLiteral("retry"))->click();
    // Waiting for this exact text places the next checks inside the retry, when the coordinator is
    // busy but not scanning. Now the comparison is disabled too, unlike during the scan.
    ASSERT_TRUE(testing::runEventsUntil(
        [this] { return coordinator.status() == "Wartet auf unver\u00E4nderte Datei f\u00FCr erneute Pr\u00FCfung\u2026"; },
        std::chrono::seconds(10)));
    EXPECT_EQ(view.status()->text().toStdString(), coordinator.status());
    EXPECT_FALSE(view.row(ready.id)->isEnabled());
    EXPECT_FALSE(view.row(waiting.id)->isEnabled());
    finishOperations();
    const auto retried = std::find_if(coordinator.items().begin(), coordinator.items().end(),
                                      [&](const LibraryItem& item) { return item.id == waiting.id; });
    // Must come before the iterator is used, because an item that vanished would leave it at the
    // end.
    ASSERT_NE(retried, coordinator.items().end());
    EXPECT_NE(retried->state, LibraryItemState::waiting);
    EXPECT_EQ(coordinator.status(), retried->reason) << "the status line says the item's new reason";
    EXPECT_TRUE(view.row(ready.id)->isEnabled());
}

TEST_F(InboxDetailPaneTest, APendingDecisionBlocksItsComparisonWhileIdle) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    const LibraryItem pending = storeItem("a.pdf", LibraryItemState::ready, inbox);
    const LibraryItem other = storeItem("b.pdf", LibraryItemState::ready, inbox);
    reload();
    // waitFor() runs the event loop until the coroutine has its answer. From then on the slot for
    // this one item is taken, and busy() stays false, so the disabled row below can only come from
    // the slot.
    ASSERT_TRUE(QCoro::waitFor(coordinator.waitForDecisionSlot(pending.id)));
    EXPECT_FALSE(coordinator.busy());
    EXPECT_FALSE(view.row(pending.id)->isEnabled());
    EXPECT_TRUE(view.row(other.id)->isEnabled());
    coordinator.releaseDecisionSlot(pending.id);
    EXPECT_TRUE(view.row(pending.id)->isEnabled());
}

TEST_F(InboxDetailPaneTest, AReloadKeepsEveryOtherRowAndChecksNoOtherTarget) {
    inbox = watch("Eingang", LibraryRootRole::inbox);
    // Three comparisons, then three ready items already in an operation.
    std::vector<LibraryItem> items;
    for (std::size_t index = 0; index < 6; ++index) {
        LibraryItem item = storeItem("r" + std::to_string(index) + ".pdf", LibraryItemState::ready, inbox);
        // Items 0 to 2 become comparisons and items 3 to 5 item rows. Only comparisons look at
        // their target, hence 3 checks for 6 items.
        if (index >= 3) item.operationID = support::UUID::random();
        library.store->saveItem(item);
        items.push_back(item);
    }
    reload();
    ASSERT_TRUE(testing::runEventsUntil([this] { return targetChecks.load() == 3; }, std::chrono::seconds(10)));
    // The counter rises when a check runs, and its result may still be on the way to the row.
    // Draining the queue keeps late results from mixing with the reload below.
    testing::drainPostedEvents();
    std::map<support::UUID, QWidget*> before;
    for (const LibraryItem& item : items) before[item.id] = view.row(item.id);
    // The number of rows built so far. Together with the saved pointers it shows reuse: equal
    // pointers prove that a row stayed, and an equal count proves that none was built and thrown
    // away.
    const int made = view.pane().list().rowsMade();

    // One comparison's target changes, one item row's reason changes, and
    // one item leaves the inbox.
    LibraryItem retargeted = items[0];
    retargeted.proposedName = "2024-03-05 - Hetzner.pdf";
    library.store->saveItem(retargeted);
    LibraryItem explained = items[3];
    explained.reason = "Ablage l\u00E4uft";
    library.store->saveItem(explained);
    LibraryItem gone = items[5];
    gone.state = LibraryItemState::ignored;
    library.store->saveItem(gone);
    reload();
    // Waits for at least 4, that is the first 3 plus 1 for the new name. Should more checks
    // arrive, the wait still ends and the exact comparison below reports the number.
    ASSERT_TRUE(testing::runEventsUntil([this] { return targetChecks.load() >= 4; }, std::chrono::seconds(10)));
    testing::drainPostedEvents();
    EXPECT_EQ(targetChecks.load(), 4) << "only the changed comparison checks again";
    EXPECT_EQ(view.pane().list().rowsMade(), made);
    // Stops before item 5, which left the inbox and has no row any more.
    for (std::size_t index = 0; index < 5; ++index)
        EXPECT_EQ(view.row(items[index].id), before[items[index].id]) << index;
    EXPECT_EQ(view.row(gone.id), nullptr);
    EXPECT_EQ(static_cast<ui::FilingComparisonRow*>(view.row(items[0].id))->item().proposedName,
              "2024-03-05 - Hetzner.pdf");
    EXPECT_EQ(view.row(items[3].id)->findChild<QLabel*>(QStringLiteral("reason"))->text(),
              QStringLiteral("Ablage l\u00E4uft"));

    // An item that changes its kind of row gets a new one.
    LibraryItem filed = items[2];
    filed.operationID = support::UUID::random();
    library.store->saveItem(filed);
    reload();
    EXPECT_TRUE(isItemRow(filed.id));
    EXPECT_EQ(view.pane().list().rowsMade(), made + 1);
}

// ---- Drops

class InboxDropTest : public InboxDetailPaneTest {
protected:
    // Sends the drag's events to the pane; true when the drop was taken.
    bool drop(const QList<QUrl>& urls) {
        // The events keep only a pointer to this object, so it has to outlive all three of them.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(40, 40);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers directly and returns after the pane has handled the event, so each
        // check sees the finished reaction. The drag is accepted and highlighted even while the
        // coordinator is busy; a refusal shows only in the drop event's own result.
        QApplication::sendEvent(&view.pane(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(window.targeted());
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view.pane(), &move);
        EXPECT_TRUE(window.targeted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view.pane(), &dropped);
        EXPECT_FALSE(window.targeted()) << "no leave follows a drop";
        return dropped.isAccepted();
    }
    QUrl file(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the URL is handed out.
        std::ofstream(disk / name, std::ios::binary) << bytes;
        return QUrl::fromLocalFile(QString::fromStdString(disk / name));
    }
    std::vector<std::string> storedNames() const {
        std::vector<std::string> names;
        for (const auto& item : library.store->items()) names.push_back(item.sourceURL.lastPathComponent());
        return names;
    }
    const std::string pdf = document_workflow::testing::PDFWriter().textLines({"Rechnung Nr. 1"}).data();
};

TEST_F(InboxDropTest, OnlyPDFsInAnyCaseAreImportedInTheDroppedOrder) {
    // Runs on the worker, one file after the other.
    std::vector<std::string> order;
    // The hook keeps a reference to the local vector, and the vector is read only after
    // finishOperations(), when the import has stopped appending to it.
    access.setImportAfterFingerprint([&order](const FileURL& url) { order.push_back(url.lastPathComponent()); });
    EXPECT_TRUE(drop({file("A.PDF", pdf), file("b.txt", "Text"), file("c.Pdf", pdf)}));
    finishOperations();
    EXPECT_EQ(order, (std::vector<std::string>{"A.PDF", "c.Pdf"}));
    EXPECT_EQ(library.store->items().size(), 2u);

    // A drop without a single PDF is still taken and runs as an import of nothing, which the
    // status reports with three zeros.
    EXPECT_TRUE(drop({file("b.txt", "Text")}));
    finishOperations();
    EXPECT_EQ(coordinator.status(), "Import: 0 neu oder ge\u00E4ndert gepr\u00FCft \u00B7 0 unver\u00E4ndert "
                                    "beibehalten \u00B7 0 laufende Vorg\u00E4nge gesch\u00FCtzt");
    EXPECT_EQ(view.status()->text().toStdString(), coordinator.status());
}

TEST(DroppedFiles, AnExtensionIsPDFOnlyWhenItIsOneInAnyCase) {
    // Only the last extension of the last path part counts: "x.pdf.txt" is text, and "/a.pdf/x"
    // has its dot in the folder. A name that is nothing but ".pdf" is a hidden file without an
    // extension. The last case puts a letter outside ASCII before the dot.
    const std::pair<const char*, bool> cases[] = {
        {"/a/x.pdf", true},      {"/a/x.PDF", true},   {"/a/x.Pdf", true}, {"/a/.pdf", false},
        {"/a/x.pdf.txt", false}, {"/a/x.", false},     {"/a/x", false},    {"/a.pdf/x", false},
        {"/a/x.pdfx", false},    {"/a/\u00DF.pdF", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ui::hasPDFExtension(path), expected) << path;
}

TEST_F(InboxDropTest, ADropWhileBusyIsRefusedAndTheHighlightFollowsTheHover) {
    window.resize(1120, 740);
    window.show();
    // Renders the pane and reads one pixel near its corner, where the test expects bare background
    // with no control above it.
    auto corner = [this] { return view.pane().grab().toImage().pixelColor(4, 4); };
    const QColor idle = corner();
    {
        OperationSequence operation(coordinator);
        EXPECT_FALSE(drop({file("A.pdf", pdf)}));
    }
    finishOperations();
    EXPECT_TRUE(library.store->items().empty());

    // Not done through drop(), since that helper ends with the drop and so clears the highlight
    // that is measured here.
    QMimeData data;
    data.setUrls({file("A.pdf", pdf)});
    QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view.pane(), &enter);
    const QColor highlighted = corner();
    const QColor accent = ui::InboxDetailPane::dropHighlight();
    // The tolerance is tight enough to tell 0.08 from its nearest 8-bit neighbours: 20/255 is
    // about 0.078 and 21/255 about 0.082, and both would fail.
    EXPECT_NEAR(accent.alphaF(), 0.08, 0.001);
    // Ordinary blending of a translucent colour over an opaque one. With an alpha of 0.08, a
    // channel of 1.0 under an accent of 0.5 gives 0.92 + 0.04 = 0.96. The tolerance of 0.01 leaves
    // room for rounding to 8 bits, where one step is about 0.004.
    auto blend = [&](double under, double over) { return under * (1 - accent.alphaF()) + over * accent.alphaF(); };
    EXPECT_NEAR(highlighted.redF(), blend(idle.redF(), accent.redF()), 0.01);
    EXPECT_NEAR(highlighted.blueF(), blend(idle.blueF(), accent.blueF()), 0.01);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view.pane(), &leave);
    EXPECT_FALSE(window.targeted());
    EXPECT_EQ(corner(), idle);
}

TEST_F(InboxDropTest, ADroppedWebAddressEndsInTheImportsFailureWithoutACrash) {
    // The path ends in .pdf, so the name gives no reason to skip it. The drop itself is taken, and
    // the failure appears only once the import has run.
    EXPECT_TRUE(drop({QUrl(QStringLiteral("https://example.org/rechnung.pdf"))}));
    finishOperations();
    // rfind() with position 0 can match only at the very start, so the result 0 means "begins
    // with". The rest of the message is left open.
    EXPECT_EQ(coordinator.status().rfind("Import nicht vollst\u00E4ndig: ", 0), 0u) << coordinator.status();
    EXPECT_TRUE(library.store->items().empty());
}

}  // namespace
}  // namespace vaderuzuze
