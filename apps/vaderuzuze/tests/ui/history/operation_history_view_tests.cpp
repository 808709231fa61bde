// The operation history screen over a real library: the list newest
// first, the detail's actions by the state table, undo of a filing and of
// a rename through the coordinator, the selection kept across reloads, the
// loading states, a busy coordinator, and the screen going away during an
// action.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/operations/operation_sequence.hpp"
#include "accent_pixels.hpp"
#include "history_screens_fixture.hpp"
#include "support/date_format.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_list.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/widgets/text_styles.hpp"
#include "shown_tool_tip.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingStepState;
using document_library::LibraryItem;
using Kind = OperationHistoryRecord::Kind;
namespace fs = std::filesystem;
using testing::drainPostedEvents;
using testing::makeItem;

// The tests fill a library through the fixture, open the screen over it, choose a record and press
// its buttons, then compare what the view shows with the coordinator's status and the files on
// disk. A view is loaded either by load(), without being shown, or by show() and settle(). The
// helpers find the list, the detail and the buttons anew at each call, so a test need not hold
// pointers across a change of record.
class OperationHistoryViewTest : public testing::HistoryScreensTest {
protected:
    // The caller owns the view. As a local of the test it is destroyed before the fixture's
    // members, and so before the coordinator it refers to.
    std::unique_ptr<ui::OperationHistoryView> screen() {
        return std::make_unique<ui::OperationHistoryView>(coordinator, desktopServices);
    }
    // Runs the event loop until the load has ended. The view stays hidden, so tests that load this
    // way ask isVisibleTo() and not isVisible().
    void load(ui::OperationHistoryView& view) { QCoro::waitFor(view.load()); }

    static QListView* list(ui::OperationHistoryView& view) { return named<QListView>(view, "records"); }
    static QAbstractItemModel* rows(ui::OperationHistoryView& view) { return list(view)->model(); }
    static ui::OperationHistoryDetail* detail(ui::OperationHistoryView& view) {
        return view.findChild<ui::OperationHistoryDetail*>();
    }
    // Null when the history is empty and there is no detail, or when the detail has no button of
    // that name. press() checks for it; callers that use the result directly need a record chosen
    // first.
    static QPushButton* action(ui::OperationHistoryView& view, const char* name) {
        ui::OperationHistoryDetail* shown = detail(view);
        return shown ? shown->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
    // Relies on row n of the list standing for record n, which does not hold while the progress
    // row is shown. An id that is not found is reported, but the test goes on with the former
    // selection.
    void choose(ui::OperationHistoryView& view, const UUID& id) {
        for (int row = 0; row < rows(view)->rowCount(); ++row)
            if (view.records()[static_cast<std::size_t>(row)].id == id) {
                list(view)->setCurrentIndex(rows(view)->index(row, 0));
                return;
            }
        ADD_FAILURE() << "no row for " << id.text();
    }
    // A click on a disabled button does nothing, so that is ruled out first; otherwise a later
    // check would fail with no hint of the cause. The assertions leave this helper only, not the
    // test that calls it. Settling afterwards lets the action end before the caller looks at its
    // result.
    void press(QPushButton* pressed) {
        ASSERT_NE(pressed, nullptr);
        ASSERT_TRUE(pressed->isEnabled()) << pressed->text().toStdString();
        pressed->click();
        settle();
    }
};

// A library of every kind of operation.
class FilledHistoryTest : public OperationHistoryViewTest {
protected:
    // Makes five records, as the two files renamed together are one operation. The order matters:
    // the first test expects the rename, made last, at the top and the legacy entry with its early
    // date at the bottom.
    void SetUp() override {
        legacy = legacyRename("alt.pdf", 10);
        failed = fileFailed("f.pdf");
        completed = fileCompleted("a.pdf", "R0012345");
        blocked = journalled(FilingOperationState::blocked, FilingStepState::blocked, std::string("cross volume"),
                             "b.pdf");
        renamed = renameAll({"r1.pdf", "r2.pdf"});
    }
    file_renaming::RenameJournalEntry legacy;
    // These two values are only a start: SetUp replaces them with the items that were really
    // filed, whose operationID the tests use to choose a record.
    LibraryItem completed = testing::makeItem(document_library::LibraryItemState::completed);
    LibraryItem failed = testing::makeItem(document_library::LibraryItemState::waiting);
    // Ids of operations, which can be passed to choose() as they are.
    UUID blocked;
    UUID renamed;
};

TEST_F(FilledHistoryTest, TheListIsNewestFirstAndOnlyFailedOrBlockedRowsWarn) {
    auto view = screen();
    load(*view);
    const auto& records = view->records();
    ASSERT_EQ(records.size(), 5u);
    // Neighbours are compared, four pairs for five records. Equal times are allowed, as operations
    // made in quick succession may share one.
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i - 1].updatedAt.secondsSinceReferenceDate, records[i].updatedAt.secondsSinceReferenceDate);
    EXPECT_EQ(records.back().id, legacy.id);
    EXPECT_EQ(records.front().id, renamed);

    for (int row = 0; row < rows(*view)->rowCount(); ++row) {
        const OperationHistoryRecord& record = records[static_cast<std::size_t>(row)];
        // The row is compared with the record of the same number, which also checks the order the
        // other helpers build on.
        const QModelIndex index = rows(*view)->index(row, 0);
        const bool warns = record.state == "failed" || record.state == "blocked";
        EXPECT_EQ(index.data(ui::OperationHistoryListModel::WarnsRole).toBool(), warns) << record.state;
        EXPECT_EQ(index.data(ui::OperationHistoryListModel::StateLabelRole).toString().toStdString(),
                  OperationHistoryRecord::label(record.state));
        EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), record.sourceURL.lastPathComponent());
        EXPECT_EQ(index.data(ui::OperationHistoryListModel::TitleRole).toString(),
                  ui::presentation(record.kind).title);
    }
    // Nothing chosen yet: the first record is, and the detail shows it.
    EXPECT_EQ(view->selection(), records.front().id);
    ASSERT_NE(detail(*view), nullptr);
    EXPECT_EQ(detail(*view)->record().id, records.front().id);
    // The header's state label is secondary whatever the state.
    choose(*view, *failed.operationID);
    // The failed filing is chosen because its row in the list warns: if the header took over the
    // warning colour, it would show here.
    auto* state = detail(*view)->findChild<QLabel*>(QStringLiteral("stateLabel"));
    EXPECT_EQ(state->text(), QStringLiteral("fehlgeschlagen"));
    EXPECT_EQ(state->foregroundRole(), QPalette::PlaceholderText);
    EXPECT_NE(state->palette().color(QPalette::WindowText), ui::orangeColor());
}

TEST_F(FilledHistoryTest, TheActionsFollowTheStateTable) {
    auto view = screen();
    load(*view);
    // The discard button has three possible states: none means hidden, false would mean shown but
    // disabled, true shown and enabled. The other two buttons are looked up for every case and
    // differ only in being enabled.
    struct Case {
        const char* name;
        UUID id;
        bool reconcile;
        std::optional<bool> discard;  // none: not shown
        bool undo;
    };
    const std::vector<Case> cases = {
        // Undo ends any filing that is not undone; reconcile answers a
        // blocked one as stored.
        {"failed filing", *failed.operationID, true, true, true},
        {"blocked filing", blocked, false, true, true},
        {"completed filing", *completed.operationID, false, std::nullopt, true},
        {"rename", renamed, false, std::nullopt, true},
        {"legacy", legacy.id, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        choose(*view, c.id);
        // choose() merely records a failure, so this stops the test before it checks the buttons
        // of the record chosen earlier.
        ASSERT_EQ(detail(*view)->record().id, c.id) << c.name;
        EXPECT_EQ(action(*view, "reconcile")->isEnabled(), c.reconcile) << c.name;
        // Asked relative to the detail, since the view is not shown in this test and isVisible()
        // would be false for every button.
        EXPECT_EQ(action(*view, "discard")->isVisibleTo(detail(*view)), c.discard.has_value()) << c.name;
        if (c.discard) {
            EXPECT_EQ(action(*view, "discard")->isEnabled(), *c.discard) << c.name;
            EXPECT_EQ(action(*view, "discard")->toolTip(),
                      QStringLiteral("Pr\u00FCft zuerst, ob der Vorgang ohne Dateiwirkung beendet werden kann."));
        }
        EXPECT_EQ(action(*view, "undo")->isEnabled(), c.undo) << c.name;
        // An unsettled filing's action offered first is the one that ends it.
        EXPECT_EQ(action(*view, "undo")->property("offeredFirst").toBool(), c.discard.has_value()) << c.name;
    }
    // The legacy record: its title and one step.
    choose(*view, legacy.id);
    EXPECT_EQ(detail(*view)->findChild<QLabel*>(QStringLiteral("kindTitle"))->text(),
              QStringLiteral("Fr\u00FChere Umbenennung"));
    EXPECT_EQ(detail(*view)->findChildren<QLabel*>(QStringLiteral("stepHeading")).size(), 1);
    // The blocked filing's stored text shows as its sentence.
    choose(*view, blocked);
    // The step was journalled with "cross volume", a text that has no sentence of its own here;
    // the general one stands in for it.
    auto* failure = detail(*view)->findChild<QLabel*>(QStringLiteral("failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), QStringLiteral("Technischer Fehler bei der Ablage. Bitte die Schritte im Verlauf pr\u00FCfen."));
}

// "Rückgängig" stands where it stood whichever record is chosen and after a
// discard ended the chosen one: the discard button keeps its room when it
// is not shown.
TEST_F(FilledHistoryTest, TheButtonsKeepTheirPlacesAcrossRecordsAndStates) {
    auto view = screen();
    view->resize(900, 600);
    view->show();
    settle();
    // Positions are taken relative to the whole view, so a shift of any parent between the button
    // and the view shows as well. Comparing the vectors compares both buttons at once.
    const auto places = [&] {
        std::vector<QPoint> found;
        for (const char* name : {"reconcile", "undo"}) found.push_back(action(*view, name)->mapTo(view.get(), QPoint()));
        return found;
    };
    choose(*view, *failed.operationID);
    // Layouts are brought up to date through posted events; without a moment for the event loop
    // the old positions would be read.
    testing::runEventsFor(std::chrono::milliseconds(50));
    const std::vector<QPoint> first = places();
    // The order goes from a record with a discard button to ones without, and back. It ends at the
    // failed filing, which the next step needs as the chosen one.
    for (const UUID& id : {*completed.operationID, renamed, legacy.id, blocked, *failed.operationID}) {
        choose(*view, id);
        testing::runEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(places(), first) << id.text();
    }
    press(action(*view, "discard"));
    testing::runEventsFor(std::chrono::milliseconds(50));
    // Discarding ends the filing as undone, which hides the button while the same record stays
    // chosen.
    ASSERT_EQ(detail(*view)->record().state, "undone") << coordinator.status();
    EXPECT_FALSE(action(*view, "discard")->isVisibleTo(detail(*view)));
    EXPECT_EQ(places(), first) << "after the discard";
}

// The action offered first is drawn in the accent colour only while it can
// be pressed.
TEST_F(FilledHistoryTest, TheActionOfferedFirstLooksDisabledWhileDisabled) {
    auto view = screen();
    view->show();
    settle();
    choose(*view, *failed.operationID);
    QPushButton* undo = action(*view, "undo");
    ASSERT_TRUE(undo->property("offeredFirst").toBool());
    // Counts pixels of a fresh picture at each call, so the button's actual drawing is tested and
    // not merely its property.
    const auto accentPixels = [undo] { return testing::accentPixels(undo->grab().toImage()); };
    // A quarter of the area is enough, as text and edges take their share: a button of 120 by 32
    // pixels needs more than 960 in the accent colour.
    EXPECT_GT(accentPixels(), undo->width() * undo->height() / 4) << "offered first, it is filled with the accent";
    {
        // The coordinator is busy for as long as this object lives; the end of the block frees it,
        // and the button has to regain its colour.
        OperationSequence scan(coordinator);
        ASSERT_FALSE(undo->isEnabled());
        EXPECT_EQ(accentPixels(), 0) << "disabled, it is drawn as any disabled button";
    }
    EXPECT_GT(accentPixels(), undo->width() * undo->height() / 4);
}

TEST_F(FilledHistoryTest, UndoKeepsTheSelectionAndShowsTheNewState) {
    auto view = screen();
    load(*view);
    choose(*view, *completed.operationID);
    // The filing put a copy into one folder and moved the original into the other. The copy has to
    // be there at first, or finding it gone after the undo would prove nothing.
    const std::string copy = folderA + "/" + kName;
    ASSERT_TRUE(fs::exists(copy));
    const int opens = static_cast<int>(detail(*view)->findChildren<QPushButton*>(QStringLiteral("openFile")).size());
    EXPECT_EQ(opens, 2);
    // The first button belongs to the first step, the copy. The fixture's desktop notes what it is
    // asked to open, so the address can be compared.
    detail(*view)->findChildren<QPushButton*>(QStringLiteral("openFile"))[0]->click();
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], support::FileURL::fromPath(copy));

    // Counted before the action: the undo must lead to exactly one new load, neither none, which
    // would leave the old state on show, nor a second one.
    const int snapshots = access.historySnapshotsStarted();
    press(action(*view, "undo"));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(folderB + "/" + kName));
    EXPECT_EQ(access.historySnapshotsStarted(), snapshots + 1);
    EXPECT_EQ(view->selection(), completed.operationID);
    EXPECT_EQ(detail(*view)->record().id, *completed.operationID);
    EXPECT_EQ(detail(*view)->findChild<QLabel*>(QStringLiteral("stateLabel"))->text(), QStringLiteral("r\u00FCckg\u00E4ngig"));
    // Once undone, the steps have left no file at their destinations, so no button to open one
    // remains.
    EXPECT_TRUE(detail(*view)->findChildren<QPushButton*>(QStringLiteral("openFile")).isEmpty());
    // The list's current row must be the place of the chosen record after the reload, wherever
    // that is now. Were the record missing, the search would give 5, the size of the list, which
    // is no valid row.
    EXPECT_EQ(list(*view)->currentIndex().row(),
              static_cast<int>(std::find_if(view->records().begin(), view->records().end(),
                                            [&](const auto& r) { return r.id == *completed.operationID; }) -
                               view->records().begin()));

    // The rename goes back to its old names.
    choose(*view, renamed);
    // A rename takes another path through the coordinator than a filing and reports its own
    // sentence, so both are tried.
    press(action(*view, "undo"));
    EXPECT_EQ(coordinator.status(), "Vorgang r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_TRUE(fs::exists(inbox + "/r1.pdf"));
    EXPECT_TRUE(fs::exists(inbox + "/r2.pdf"));
    EXPECT_FALSE(fs::exists(inbox + "/neu-r1.pdf"));
    EXPECT_EQ(view->selection(), renamed);
}

TEST_F(FilledHistoryTest, TheFactsShowDatesAndTheSelectableUpperCaseID) {
    auto view = screen();
    load(*view);
    choose(*view, *completed.operationID);
    const OperationHistoryRecord record = detail(*view)->record();
    auto* dates = detail(*view)->findChild<QLabel*>(QStringLiteral("dates"));
    // The expected text uses the shared date function, so this checks the wording and which date
    // stands where, not how a date is written.
    EXPECT_EQ(dates->text().toStdString(), "Erstellt: " + support::germanDate(record.createdAt.secondsSinceReferenceDate) +
                                               " \u00B7 Aktualisiert: " +
                                               support::germanDate(record.updatedAt.secondsSinceReferenceDate));
    auto* id = detail(*view)->findChild<QLabel*>(QStringLiteral("operationID"));
    EXPECT_EQ(id->text().toStdString(), completed.operationID->text());
    // Equal to its own upper case, the text holds no lower-case letter.
    EXPECT_EQ(id->text(), id->text().toUpper());
    EXPECT_TRUE(id->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(FilledHistoryTest, WhileBusyNothingStartsAndTheStatusEndsTheDetail) {
    auto view = screen();
    view->show();
    settle();
    // The blocked filing is a good choice for discard and undo: both are enabled when idle, so
    // being disabled below is the work of the busy coordinator. Reconcile is disabled for this
    // record in any case.
    choose(*view, blocked);
    auto* refresh = named<QPushButton>(*view, "refresh");
    EXPECT_TRUE(refresh->isEnabled());
    auto* status = detail(*view)->findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_FALSE(status->isVisibleTo(view.get()));
    {
        // Busy until the end of the block. The status is set within it, as the label is expected
        // to appear only then.
        OperationSequence scan(coordinator);
        access.setStatus("Pr\u00FCfung l\u00E4uft");
        EXPECT_FALSE(refresh->isEnabled());
        for (const char* name : {"reconcile", "discard", "undo"}) EXPECT_FALSE(action(*view, name)->isEnabled()) << name;
        EXPECT_TRUE(status->isVisibleTo(view.get()));
        EXPECT_EQ(status->text(), QStringLiteral("Pr\u00FCfung l\u00E4uft"));
    }
    // Nothing is reloaded or chosen in between: the end of the sequence alone has to bring the
    // buttons back.
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(action(*view, "undo")->isEnabled());
}

TEST_F(OperationHistoryViewTest, AHeldFirstLoadShowsOnlyTheProgressRowAndALaterOneKeepsTheRows) {
    // With a single record the list has one row during the load and one after it. The count cannot
    // tell them apart, so the checks below also ask for the progress role or the text.
    fileCompleted();
    auto latch = std::make_shared<testing::Latch>();
    access.setHistorySnapshotHook([latch] { latch->wait(); });
    auto view = screen();
    view->show();
    // Waits until the load stands at the latch; from there on it cannot end before the latch is
    // opened, and the checks do not race with it.
    ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(view->loading());
    ASSERT_EQ(rows(*view)->rowCount(), 1);
    EXPECT_EQ(rows(*view)->index(0, 0).data().toString(), QStringLiteral("Vorg\u00E4nge werden geladen\u2026"));
    EXPECT_TRUE(named<QWidget>(*view, "emptyState")->isVisible());
    EXPECT_FALSE(named<QPushButton>(*view, "refresh")->isEnabled());
    // A refresh during the load starts nothing.
    const int snapshots = access.historySnapshotsStarted();
    // The counter is compared and not the rows, since a second load would be held as well and
    // change nothing to be seen.
    view->refresh();
    EXPECT_EQ(access.historySnapshotsStarted(), snapshots);
    latch->open();
    ASSERT_TRUE(testing::runEventsUntil([&] { return !view->loading(); }, std::chrono::seconds(5)));
    EXPECT_EQ(rows(*view)->rowCount(), 1);
    EXPECT_FALSE(rows(*view)->index(0, 0).data(ui::OperationHistoryListModel::ProgressRole).toBool());

    // A later load keeps the old rows, without a progress row.
    auto second = std::make_shared<testing::Latch>();
    // A new latch, as the first is already open and would not hold this load.
    access.setHistorySnapshotHook([second] { second->wait(); });
    view->refresh();
    ASSERT_TRUE(testing::runEventsUntil([&] { return second->reached(); }, std::chrono::seconds(5)));
    EXPECT_EQ(rows(*view)->rowCount(), 1);
    EXPECT_FALSE(rows(*view)->index(0, 0).data(ui::OperationHistoryListModel::ProgressRole).toBool());
    EXPECT_NE(detail(*view), nullptr);
    second->open();
    ASSERT_TRUE(testing::runEventsUntil([&] { return !view->loading(); }, std::chrono::seconds(5)));
    // Removes the hook, so that a load after this point is not sent through the latch.
    access.setHistorySnapshotHook({});
}

TEST_F(OperationHistoryViewTest, AVanishedSelectionMovesToTheFirstRecord) {
    // The order of these two lines decides the order in the list: the filing made second is the
    // newer and stands first.
    const UUID older = journalled(FilingOperationState::failed, FilingStepState::failed, std::nullopt, "o.pdf");
    const UUID newer = journalled(FilingOperationState::failed, FilingStepState::failed, std::nullopt, "n.pdf");
    auto view = screen();
    load(*view);
    choose(*view, older);
    EXPECT_EQ(view->selection(), older);
    // The record is deleted in the database, past the coordinator, so the screen learns of it only
    // by the next load. The steps go first, as they refer to the operation by its id.
    library.sql("DELETE FROM filing_operation_steps WHERE operation_id = '" + older.text() + "'");
    library.sql("DELETE FROM filing_operations WHERE id = '" + older.text() + "'");
    load(*view);
    // The chosen id is no longer among the records, so the selection falls back to the first, and
    // the list and the detail have to follow it.
    EXPECT_EQ(view->selection(), newer);
    EXPECT_EQ(detail(*view)->record().id, newer);
    EXPECT_EQ(list(*view)->currentIndex().row(), 0);
}

TEST_F(OperationHistoryViewTest, AnEmptyOrUnreadableHistoryShowsTheEmptyState) {
    auto view = screen();
    view->show();
    settle();
    EXPECT_EQ(rows(*view)->rowCount(), 0);
    // With no record there is nothing to detail, so the widget itself is missing and not just
    // empty.
    EXPECT_EQ(detail(*view), nullptr);
    EXPECT_TRUE(named<QWidget>(*view, "emptyState")->isVisible());
    EXPECT_EQ(named<QLabel>(*view, "emptyTitle")->text(), QStringLiteral("Noch kein Verlauf"));
    EXPECT_EQ(named<QLabel>(*view, "emptyDescription")->text(),
              QStringLiteral("Abgeschlossene Ablage- und Umbenennungsvorg\u00E4nge erscheinen hier unabh\u00E4ngig von "
                             "aktuellen Dateien."));
    EXPECT_TRUE(named<QPushButton>(*view, "refresh")->isEnabled());

    journalled(FilingOperationState::failed, FilingStepState::failed, std::nullopt);
    // A lone brace is not valid JSON, so the stored operation cannot be read. The statement has no
    // condition and changes every filing, here the one just journalled.
    library.sql("UPDATE filing_operations SET payload = '{'");
    named<QPushButton>(*view, "refresh")->click();
    settle();
    EXPECT_EQ(rows(*view)->rowCount(), 0);
    EXPECT_TRUE(named<QWidget>(*view, "emptyState")->isVisible());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the status begins with these words. What follows is the cause and is left open.
    EXPECT_EQ(coordinator.status().rfind("Vorgangsverlauf nicht geladen: ", 0), 0u) << coordinator.status();
    // A failed load must also give the button back, or the user could not try again.
    EXPECT_TRUE(named<QPushButton>(*view, "refresh")->isEnabled());
}

TEST_F(OperationHistoryViewTest, LeavingTheScreenDuringAnActionEndsCleanly) {
    const LibraryItem item = fileCompleted();
    // Held by a plain pointer because the test itself decides when the view goes.
    auto* view = new ui::OperationHistoryView(coordinator, desktopServices);
    load(*view);
    // Clicked directly and not through press(), which would settle and let the undo end before the
    // view is deleted.
    action(*view, "undo")->click();
    delete view;
    settle();
    // The undo belongs to the coordinator and runs to its end without the screen that asked for
    // it: the status is set and the copy is gone.
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_FALSE(fs::exists(folderA + "/" + kName));

    // And during a held load.
    auto latch = std::make_shared<testing::Latch>();
    access.setHistorySnapshotHook([latch] { latch->wait(); });
    view = new ui::OperationHistoryView(coordinator, desktopServices);
    view->show();
    ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
    // The view goes while its load is still held. Opening the latch afterwards lets the load come
    // back to a screen that no longer exists, which must do no harm.
    delete view;
    latch->open();
    settle();
    access.setHistorySnapshotHook({});
}

TEST_F(OperationHistoryViewTest, TheKeyboardMovesTheSelectionAndReachesTheDetailsButtons) {
    // Failed both: every action of the detail applies.
    journalled(FilingOperationState::failed, FilingStepState::failed, std::nullopt, "o.pdf");
    journalled(FilingOperationState::failed, FilingStepState::blocked, std::nullopt, "n.pdf");
    auto view = screen();
    view->resize(1000, 700);
    view->show();
    // Keys and focus need an active window; without one focusWidget() could be null and the walk
    // with the Tab key would end at once.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    settle();
    ASSERT_EQ(view->records().size(), 2u);
    // The ids are copied before any key is pressed, so the expected values do not depend on the
    // selection.
    const UUID first = view->records()[0].id;
    const UUID second = view->records()[1].id;
    list(*view)->setFocus();
    // The first record is chosen after loading, so one step down reaches the second, and one step
    // up returns.
    QTest::keyClick(list(*view), Qt::Key_Down);
    EXPECT_EQ(view->selection(), second);
    EXPECT_EQ(detail(*view)->record().id, second);
    QTest::keyClick(list(*view), Qt::Key_Up);
    EXPECT_EQ(view->selection(), first);
    EXPECT_EQ(detail(*view)->record().id, first);

    std::vector<QString> reached;
    QWidget* focused = list(*view);
    // Each Tab goes to the widget that has the focus by then. Six presses bound the walk, which
    // also ends if no widget has the focus. Other stops on the way are passed over, so the order
    // of the buttons is not fixed by this test.
    for (int press = 0; press < 6 && focused; ++press) {
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
        if (auto* button = qobject_cast<QPushButton*>(focused)) reached.push_back(button->text());
    }
    EXPECT_NE(std::find(reached.begin(), reached.end(), QStringLiteral("Zustand abgleichen")), reached.end());
    EXPECT_NE(std::find(reached.begin(), reached.end(), QStringLiteral("Vorgang verwerfen")), reached.end());
    EXPECT_NE(std::find(reached.begin(), reached.end(), QStringLiteral("R\u00FCckg\u00E4ngig")), reached.end());
}

TEST_F(OperationHistoryViewTest, MarkupInNamesShowsLiterallyInRowsAndDetail) {
    // The folder's name begins with a mark that reverses the direction of writing, the next one
    // holds an opening tag. Both have to come out as plain characters.
    const std::string folder = inbox + "/\u202Eevil";
    fs::create_directories(folder + "/<b>x<");
    // A slash cannot stand in a name: the markup spans a folder and the file.
    const std::string source = folder + "/<b>x</b>.pdf";
    // Written straight into the journal, so that the record can carry this very path; no file
    // needs to exist there.
    document_library::DocumentLibraryFilingJournal journal(*library.store);
    const UUID id = UUID::random();
    journal.append(document_filing::FilingOperation(id, FileURL::fromPath(source), "00", 1,
                                                    document_filing::FilingOperationState::failed, std::nullopt));
    auto view = screen();
    load(*view);
    const QModelIndex row = rows(*view)->index(0, 0);
    // The path is cut at its last slash, the one inside the closing tag: of "<b>x</b>.pdf" the
    // part "b>.pdf" is left as the file's name.
    EXPECT_EQ(row.data().toString(), QStringLiteral("b>.pdf"));
    // A tool tip may be taken for rich text, so what is compared is the text a reader would see,
    // not the string handed over.
    EXPECT_EQ(testing::shownToolTip(row.data(Qt::ToolTipRole).toString()), QString::fromStdString(source));
    auto* path = detail(*view)->findChild<QLabel*>(QStringLiteral("sourcePath"));
    EXPECT_EQ(path->text(), QString::fromStdString(source));
    EXPECT_EQ(testing::shownToolTip(path->toolTip()), QString::fromStdString(source));
    for (QLabel* label : view->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            // By default a label guesses from its content whether it is rich text. With the format
            // fixed, no name can be taken for markup; labels without text are passed over.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
}

}  // namespace
}  // namespace vaderuzuze
