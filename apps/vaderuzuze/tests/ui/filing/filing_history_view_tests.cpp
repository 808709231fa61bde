// The filing history sheet over real filings: the steps as the library
// holds them, the actions through the coordinator, the read on the worker,
// and the sheet's edges (no operation, no record, an early press, a failed
// read, a busy coordinator, the item gone).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "history_screens_fixture.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/widgets/text_styles.hpp"
#include "shown_tool_tip.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingStepState;
using document_library::LibraryItem;
using document_library::LibraryItemState;
namespace fs = std::filesystem;
using testing::drainPostedEvents;
using testing::makeItem;

// The coordinator's idle inbox summary, which the sheet does not show.
const std::string kIdleSummary =
    "1 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil";
// The whole sentence the sheet has to show for a step whose stored failure reads "Operation not
// supported". The failure test compares it in full, so any change of the wording in the interface
// has to be repeated here.
const QString kNotSupported =
    QStringLiteral("Das Ziel unterst\u00FCtzt diese sichere Ablage nicht. Bitte einen anderen Zielordner w\u00E4hlen.");

// Helpers to build a sheet, load it and read what it shows. They find widgets by object name, so
// renaming one in the sheet breaks the lookups here. Visibility is asked relative to the sheet,
// which gives the right answer even in tests that load a sheet without ever showing it.
class FilingHistoryViewTest : public testing::HistoryScreensTest {
protected:
    std::unique_ptr<ui::FilingHistoryView> sheet(const LibraryItem& item) {
        return std::make_unique<ui::FilingHistoryView>(coordinator, item, desktopServices);
    }
    // Runs the event loop until the read has ended, so the steps and buttons can be checked as
    // soon as this returns. Showing a sheet starts a load of its own, which matters wherever a
    // test counts reads.
    void load(ui::FilingHistoryView& view) { QCoro::waitFor(view.load()); }

    // Hidden heading labels are left out, so the result is the list a reader sees. The texts carry
    // number, kind and state together, which lets one comparison check the order of the steps as
    // well as their outcome.
    static std::vector<QString> headings(ui::FilingHistoryView& view) {
        std::vector<QString> texts;
        for (QLabel* label : view.findChildren<QLabel*>(QStringLiteral("stepHeading")))
            if (label->isVisibleTo(&view)) texts.push_back(label->text());
        return texts;
    }
    static QPushButton* button(ui::FilingHistoryView& view, const char* name) {
        return named<QPushButton>(view, name);
    }
    // Searches for QWidget rather than a narrower type so that one helper counts both labels
    // ("stepFailure") and buttons ("discard", "openFile"). A widget that exists but is hidden
    // counts as 0.
    static int visibleCount(ui::FilingHistoryView& view, const char* name) {
        int count = 0;
        for (QWidget* widget : view.findChildren<QWidget*>(QString::fromLatin1(name)))
            if (widget->isVisibleTo(&view)) ++count;
        return count;
    }
    // Clicking a disabled button does nothing in Qt, so the press insists on an enabled one first;
    // otherwise a later expectation would fail with no hint why. A failed ASSERT here leaves only
    // this helper, and the calling test goes on.
    void press(QPushButton* pressed) {
        ASSERT_NE(pressed, nullptr);
        ASSERT_TRUE(pressed->isEnabled());
        pressed->click();
        settle();
    }
};

TEST_F(FilingHistoryViewTest, ACompletedCopyAndMoveShowsItsStepsAndOpensTheirFiles) {
    const LibraryItem item = fileCompleted();
    auto view = sheet(item);
    EXPECT_EQ(view->width(), 720);
    load(*view);
    view->show();
    drainPostedEvents();

    // One step for each destination: the copy into folderA comes first, and the original moves
    // into folderB last. The headings, the paths and the open buttons below all rely on that
    // order.
    ASSERT_EQ(view->steps().size(), 2u);
    EXPECT_EQ(headings(*view), (std::vector<QString>{QStringLiteral("1. Arbeitskopie \u00B7 erledigt"),
                                                     QStringLiteral("2. Original verschieben \u00B7 erledigt")}));
    EXPECT_TRUE(shows(*view, QString::fromStdString(folderA + "/" + kName)));
    EXPECT_TRUE(shows(*view, QString::fromStdString(folderB + "/" + kName)));
    EXPECT_TRUE(shows(*view, QString::fromStdString(item.reason)));
    EXPECT_EQ(visibleCount(*view, "discard"), 0);

    const auto opens = view->findChildren<QPushButton*>(QStringLiteral("openFile"));
    ASSERT_EQ(opens.size(), 2);
    // The second button belongs to the move, so the desktop must be asked for the file in folderB
    // and not for the copy in folderA.
    opens[1]->click();
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], support::FileURL::fromPath(folderB + "/" + kName));

    // Undo puts the files back; the steps then read "rückgängig", without
    // a button to open what is gone.
    press(button(*view, "undo"));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    // The undo is checked on disk as well as in the sheet: the original is back at its source, and
    // neither the copy nor the moved file is left in the destination folders.
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_TRUE(fs::is_empty(folderB));
    EXPECT_EQ(headings(*view),
              (std::vector<QString>{QStringLiteral("1. Arbeitskopie \u00B7 r\u00FCckg\u00E4ngig"),
                                    QStringLiteral("2. Original verschieben \u00B7 r\u00FCckg\u00E4ngig")}));
    EXPECT_EQ(visibleCount(*view, "openFile"), 0);
}

TEST_F(FilingHistoryViewTest, AStoredFailureShowsOnlyItsGermanSentenceInOrange) {
    // Holds an English system message, an error number and a path, none of which is meant for the
    // reader. The sheet has to pick its German sentence from this text without quoting it.
    const std::string raw = "renameat2: Operation not supported (errno 95) /geheim/pfad";
    const UUID id = journalled(FilingOperationState::failed, FilingStepState::failed, raw);
    LibraryItem item = makeItem(LibraryItemState::waiting, root.id, id, inbox + "/j.pdf");
    auto view = sheet(item);
    load(*view);
    view->show();
    drainPostedEvents();

    auto* failure = named<QLabel>(*view, "stepFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), kNotSupported);
    // QLabel paints its text in the WindowText role, so this is the colour the reader sees.
    EXPECT_EQ(failure->palette().color(QPalette::WindowText), ui::orangeColor());
    for (const QString& text : shownTexts(*view)) {
        EXPECT_FALSE(text.contains(QStringLiteral("Operation not supported"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("raw engine text"))) << text.toStdString();
    }
    // A failed operation offers the discard.
    EXPECT_TRUE(view->canDiscard());
    EXPECT_EQ(visibleCount(*view, "discard"), 1);
}

// Only an action that can apply is enabled: reconcile while the engine can
// still move the operation, discard while nothing was put in place, undo
// for anything not undone; and undo, which ends every unsettled operation,
// is the action offered first (in the accent colour). A completed step's
// old failure no longer shows under it.
TEST_F(FilingHistoryViewTest, TheActionsThatCanApplyAreEnabledAndUndoIsOfferedFirst) {
    struct Case {
        FilingOperationState state;
        FilingStepState step;
        bool reconcile;
        bool discard;
        bool undo;
    };
    // The operation's state alone does not decide. A failed operation whose step failed can be
    // discarded, but with a completed step something is already in place, so discard goes and undo
    // stays. A blocked operation follows the same rule, with reconcile disabled in both of its
    // rows.
    const Case cases[] = {
        {FilingOperationState::pending, FilingStepState::intentRecorded, true, false, true},
        {FilingOperationState::running, FilingStepState::prepared, true, false, true},
        {FilingOperationState::partial, FilingStepState::completed, true, false, true},
        {FilingOperationState::failed, FilingStepState::failed, true, true, true},
        {FilingOperationState::failed, FilingStepState::completed, true, false, true},
        {FilingOperationState::blocked, FilingStepState::blocked, false, true, true},
        {FilingOperationState::blocked, FilingStepState::completed, false, false, true},
        {FilingOperationState::completed, FilingStepState::completed, false, false, true},
        {FilingOperationState::undoPending, FilingStepState::undoPending, false, false, true},
        {FilingOperationState::undone, FilingStepState::undone, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(document_filing::rawValue(c.state)) + " with a step " +
                                 std::string(document_filing::rawValue(c.step));
        SCOPED_TRACE(name);
        // Every row stores the same failure text, so the check for "stepFailure" depends on the
        // step's state alone. The random file name keeps the ten operations apart, as they all
        // live in one library.
        const UUID id =
            journalled(c.state, c.step, std::string("Permission denied"), "s" + UUID::random().text() + ".pdf");
        auto view = sheet(makeItem(LibraryItemState::waiting, root.id, id, inbox + "/x.pdf"));
        load(*view);
        view->show();
        drainPostedEvents();
        EXPECT_EQ(button(*view, "reconcile")->isEnabled(), c.reconcile);
        EXPECT_EQ(visibleCount(*view, "discard"), c.discard ? 1 : 0);
        EXPECT_EQ(button(*view, "undo")->isEnabled(), c.undo);
        // Undo can be enabled without being the accented action. For completed, undo is true but
        // the state excludes it, so the property is false; for blocked with a completed step both
        // parts hold and it is true; for undone it is false because undo itself cannot apply.
        EXPECT_EQ(button(*view, "undo")->property("offeredFirst").toBool(),
                  c.undo && c.state != FilingOperationState::completed);
        EXPECT_EQ(visibleCount(*view, "stepFailure"), c.step == FilingStepState::completed ? 0 : 1);
    }
}

TEST_F(FilingHistoryViewTest, DiscardShowsOnlyForFailedOrBlockedAndClosesWhatLeftNothing) {
    struct Case {
        FilingOperationState state;
        bool offered;
    };
    // The step is failed in all four cases and only the operation's state varies. A partial
    // operation is therefore not discardable even though its one step failed.
    for (const Case& c : {Case{FilingOperationState::blocked, true}, Case{FilingOperationState::partial, false},
                          Case{FilingOperationState::running, false}, Case{FilingOperationState::undone, false}}) {
        const UUID id = journalled(c.state, FilingStepState::failed, std::nullopt, "s" + UUID::random().text() + ".pdf");
        auto view = sheet(makeItem(LibraryItemState::waiting, root.id, id, inbox + "/x.pdf"));
        load(*view);
        // The sheet is not shown in this loop. canDiscard() and the button's visibility are
        // compared separately because the button has to follow the rule after a load alone.
        EXPECT_EQ(view->canDiscard(), c.offered) << document_filing::rawValue(c.state);
        EXPECT_EQ(visibleCount(*view, "discard"), c.offered ? 1 : 0) << document_filing::rawValue(c.state);
    }

    // A filing that really failed, unlike the journalled ones above, so that the discard has a
    // genuine operation to close.
    const LibraryItem failed = fileFailed();
    // The state is compared together with the line break that ends the helper's answer, here and
    // in the checks below.
    ASSERT_EQ(operationState(*failed.operationID), "failed\n");
    auto view = sheet(failed);
    load(*view);
    view->show();
    ASSERT_EQ(visibleCount(*view, "discard"), 1);
    EXPECT_FALSE(button(*view, "discard")->toolTip().isEmpty());
    press(button(*view, "discard"));
    // Discarding closes the operation as undone, the same state for which the loop above expects
    // no discard. That is why the button disappears once the sheet has loaded again.
    EXPECT_EQ(operationState(*failed.operationID), "undone\n");
    EXPECT_FALSE(view->canDiscard());
    EXPECT_EQ(visibleCount(*view, "discard"), 0);
}

TEST_F(FilingHistoryViewTest, ReconcileShowsTheStateTheEngineReachedAfterACrash) {
    const UUID id = fileInterrupted();
    ASSERT_EQ(operationState(id), "running\n");
    LibraryItem item = makeItem(LibraryItemState::waiting, root.id, id, inbox + "/k.pdf");
    auto view = sheet(item);
    load(*view);
    view->show();
    // Must hold before the second heading is indexed below.
    ASSERT_EQ(view->steps().size(), 2u);
    // The move never ran.
    EXPECT_NE(headings(*view)[1], QStringLiteral("2. Original verschieben \u00B7 erledigt"));

    press(button(*view, "reconcile"));
    EXPECT_EQ(coordinator.status(), "Die Ablage ist abgeschlossen.");
    // Reconcile does more than refresh the sheet: the interrupted operation goes from running to
    // completed, and the outstanding move is carried out. The stored state is checked beside the
    // headings so that a sheet merely claiming success would not pass.
    EXPECT_EQ(operationState(id), "completed\n");
    EXPECT_EQ(headings(*view), (std::vector<QString>{QStringLiteral("1. Arbeitskopie \u00B7 erledigt"),
                                                     QStringLiteral("2. Original verschieben \u00B7 erledigt")}));
}

TEST_F(FilingHistoryViewTest, WithoutOperationNothingIsReadAndTheButtonsCannotApply) {
    LibraryItem item = makeItem(LibraryItemState::review, root.id, std::nullopt, inbox + "/ohne.pdf");
    item.reason = "Bitte pr\u00FCfen";
    auto view = sheet(item);
    view->show();
    drainPostedEvents();
    // Taken after the sheet is shown, so that only reloads caused by the clicks below could change
    // it.
    const int reloads = access.reloadsStarted();
    // They would only read the nothing there is again.
    EXPECT_FALSE(button(*view, "reconcile")->isEnabled());
    EXPECT_FALSE(button(*view, "undo")->isEnabled());
    // click() on a disabled button emits nothing. The clicks confirm that neither a read nor a
    // reload starts by this route, whereas the same reconcile button does start a reload when the
    // item has an operation id.
    button(*view, "reconcile")->click();
    button(*view, "undo")->click();
    settle();
    EXPECT_EQ(view->readsStarted(), 0);
    EXPECT_TRUE(view->steps().empty());
    EXPECT_EQ(visibleCount(*view, "discard"), 0);
    EXPECT_EQ(access.reloadsStarted(), reloads);
    EXPECT_TRUE(shows(*view, QStringLiteral("Ablageverlauf")));
    EXPECT_TRUE(shows(*view, QStringLiteral("Bitte pr\u00FCfen")));
}

TEST_F(FilingHistoryViewTest, AnOperationWithoutRecordReloadsOrUndoesTheItem) {
    // An item completed by a rename operation: the library holds no filing
    // operation under its id. Reconcile is a reload, undo the item's undo.
    const UUID renamed = renameAll({"r.pdf"});
    // The item carries the rename's id as its operation id. The sheet therefore has something to
    // look up, and learns only from the read that no filing stands behind it.
    LibraryItem item = makeItem(LibraryItemState::completed, root.id, renamed, inbox + "/r.pdf");
    library.store->saveItem(item);
    reload();
    auto view = sheet(item);
    load(*view);
    // The read did take place, as the count of one shows, and its empty answer is what turns
    // isFiling() off. Before a read has ended, an item with an operation id is treated as a
    // filing.
    EXPECT_FALSE(view->isFiling());
    EXPECT_EQ(view->readsStarted(), 1);
    EXPECT_TRUE(view->steps().empty());
    EXPECT_EQ(visibleCount(*view, "discard"), 0);

    const int reloads = access.reloadsStarted();
    view->show();
    press(button(*view, "reconcile"));
    // Exactly one library reload, and the renamed file stays where it is: without a filing record,
    // reconcile moves nothing on disk.
    EXPECT_EQ(access.reloadsStarted(), reloads + 1);
    EXPECT_TRUE(fs::exists(inbox + "/neu-r.pdf"));

    // The reads add up to four: the explicit load, the one on showing, the one after reconcile and
    // the one after this undo. The last may start only after the press has returned, so the count
    // is waited for.
    press(button(*view, "undo"));
    // The load on showing, and one after each action.
    EXPECT_TRUE(testing::runEventsUntil([&] { return view->readsStarted() == 4; }, std::chrono::seconds(10)))
        << view->readsStarted();
    EXPECT_TRUE(fs::exists(inbox + "/r.pdf"));
    EXPECT_FALSE(fs::exists(inbox + "/neu-r.pdf"));
    // Undoing the rename also takes the stored item from completed back to review.
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
}

TEST_F(FilingHistoryViewTest, APressDuringTheFirstLoadActsAsForAFiling) {
    const LibraryItem item = fileCompleted();
    auto view = sheet(item);
    // Shared between the test and the hook, because the held read may still be waiting on it when
    // the test or the sheet has moved on.
    auto latch = std::make_shared<testing::Latch>();
    view->setReadHook([latch] { latch->wait(); });
    view->show();  // the first load starts and is held
    ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
    // No answer has come back yet, so the sheet goes by the operation id alone. The undo pressed
    // now must take the filing's path, which the status text below confirms.
    EXPECT_TRUE(view->isFiling());
    button(*view, "undo")->click();
    // Gives the undo the chance to start. If it had not begun, the coordinator would not be busy
    // yet and the wait below would end at once.
    drainPostedEvents();
    ASSERT_TRUE(testing::runEventsUntil([this] { return !coordinator.busy(); }, std::chrono::seconds(20)));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    // The hook stayed in place during the undo, so the load that follows the undo can be held by
    // the same latch. It is cleared before the latch opens, so later reads run without it.
    view->setReadHook({});
    latch->open();
    settle();
    // Both loads ended; the one that ended last stands.
    EXPECT_EQ(view->readsStarted(), 2);
}

TEST_F(FilingHistoryViewTest, AReadFromBeforeAnActionThatEndsLastDoesNotPutItsStateBack) {
    const LibraryItem item = fileCompleted();
    const std::vector<QString> undone{QStringLiteral("1. Arbeitskopie \u00B7 r\u00FCckg\u00E4ngig"),
                                      QStringLiteral("2. Original verschieben \u00B7 r\u00FCckg\u00E4ngig")};
    auto view = sheet(item);
    auto latch = std::make_shared<testing::Latch>();
    view->setReadHook([latch] { latch->wait(); });
    view->show();  // the first load reads the completed filing and is held
    ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
    // The first read is already waiting inside its hook, so clearing it affects only later reads.
    // The load after the undo can then overtake the held one, which is the order this test needs.
    view->setReadHook({});
    button(*view, "undo")->click();
    drainPostedEvents();
    ASSERT_TRUE(testing::runEventsUntil([this] { return !coordinator.busy(); }, std::chrono::seconds(20)));
    // The load after the undo ends first.
    ASSERT_TRUE(testing::runEventsUntil([&] { return headings(*view) == undone; }, std::chrono::seconds(20)));

    // Lets the older read go last. Its result still describes the completed filing; if the sheet
    // simply took whichever answer arrived last, the headings would turn back to "erledigt".
    latch->open();
    settle();
    EXPECT_EQ(view->readsStarted(), 2);
    EXPECT_EQ(headings(*view), undone);
}

TEST_F(FilingHistoryViewTest, AFailedReadKeepsWhatTheSheetShowed) {
    const LibraryItem item = fileCompleted();
    auto view = sheet(item);
    load(*view);
    ASSERT_EQ(view->steps().size(), 2u);
    // The exception must not leave load(), or the wait for it would throw into the test. The read
    // still counts as started, which brings the count to two.
    view->setReadHook([] { throw std::runtime_error("database unreadable"); });
    load(*view);
    EXPECT_EQ(view->readsStarted(), 2);
    EXPECT_EQ(view->steps().size(), 2u);
    // A read that fails is not the same as a read that finds no record: only the latter may turn
    // the sheet from a filing into a plain item.
    EXPECT_TRUE(view->isFiling());

    // The database itself made unreadable.
    view->setReadHook({});
    // A lone brace is not valid JSON, so the steps are still in the table but cannot be parsed.
    // Without a WHERE clause the statement hits every stored step.
    library.sql("UPDATE filing_operation_steps SET payload = '{'");
    load(*view);
    EXPECT_EQ(view->steps().size(), 2u);
}

TEST_F(FilingHistoryViewTest, WhileBusyEveryControlIsInertAndTheStatusShowsAboveTheButtons) {
    const LibraryItem item = fileCompleted();
    auto view = sheet(item);
    load(*view);
    view->show();
    drainPostedEvents();
    auto* status = named<QLabel>(*view, "status");
    // The filing's outcome is no idle summary: the sheet shows it.
    EXPECT_TRUE(status->isVisibleTo(view.get()));
    // Replaces the filing's outcome with the idle text. The sheet has to hide the label for this
    // text even though the coordinator's status is not empty.
    access.setStatus(kIdleSummary);
    drainPostedEvents();
    EXPECT_FALSE(status->isVisibleTo(view.get()));

    // A real retry of a waiting item holds busy while it waits for the file
    // to settle.
    const LibraryItem waiting = storeItem("w.pdf", testing::invoicePDF("W-1"), LibraryItemState::waiting);
    // The retry keeps running while the test goes on checking. The task is held in a variable so
    // that it can be awaited further down, before the controls are expected to work again.
    QCoro::Task<> retry = coordinator.retry(waiting);
    ASSERT_TRUE(testing::runEventsUntil([this] { return coordinator.busy(); }, std::chrono::seconds(5)));
    for (const char* name : {"close", "reconcile", "undo"}) EXPECT_FALSE(button(*view, name)->isEnabled()) << name;
    for (QPushButton* open : view->findChildren<QPushButton*>(QStringLiteral("openFile")))
        EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(status->isVisibleTo(view.get()));
    EXPECT_EQ(status->text().toStdString(), coordinator.status());
    // QRect::bottom() is top plus height minus 1. A status label at y 100 with a height of 20 has
    // its bottom at 119 and passes with the close button's top at 119 or further down.
    EXPECT_LT(status->geometry().bottom(), button(*view, "close")->geometry().top() + 1);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->isVisible()) << "Escape does nothing while the sheet is inert";

    QCoro::waitFor(retry);
    settle();
    EXPECT_TRUE(button(*view, "close")->isEnabled());
    // The retry may leave a status of its own, which the sheet would rightly show, so the idle
    // text is set again before the label is expected to be hidden.
    access.setStatus(kIdleSummary);
    drainPostedEvents();
    EXPECT_FALSE(status->isVisibleTo(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible()) << "Escape is Schließen";
}

TEST_F(FilingHistoryViewTest, TheReasonFollowsTheCoordinatorsItemAndFallsBackToTheCopy) {
    const LibraryItem item = fileCompleted();
    LibraryItem copy = item;
    // Gives the sheet's own copy a text that differs from the coordinator's item, so each
    // expectation shows which of the two the label was taken from.
    copy.reason = "Kopie des Blatts";
    auto view = sheet(copy);
    auto* reason = named<QLabel>(*view, "reason");
    EXPECT_EQ(reason->text().toStdString(), item.reason);

    LibraryItem changed = item;
    changed.reason = "Neuer Grund";
    library.store->saveItem(changed);
    reload();
    // The view is not loaded here: the coordinator's reloaded list alone has to bring the new
    // reason into the label.
    EXPECT_EQ(reason->text(), QStringLiteral("Neuer Grund"));

    // The coordinator's list without the item.
    access.setItems({});
    EXPECT_EQ(reason->text(), QStringLiteral("Kopie des Blatts"));
}

// A reason that grows while the sheet is shown (a refused undo's way out
// comes with the coordinator's next list) gets every line: the sheet grows
// with it, and no later resize (a manager's answer with the size from
// before, a frame dragged) makes it lower than its content again.
TEST_F(FilingHistoryViewTest, AReasonThatGrowsWhileShownKeepsEveryLine) {
    const LibraryItem item = fileCompleted();
    auto view = sheet(item);
    view->show();
    load(*view);
    settle();
    auto* reason = named<QLabel>(*view, "reason");
    // Serves twice: as the height the label has to exceed, and later as a window height far too
    // low for the whole sheet.
    const int before = reason->height();

    LibraryItem changed = item;
    changed.reason.clear();
    // Six sentences of roughly 70 characters give about 400 characters, too many for one line of a
    // sheet 720 wide, so the label has to wrap and grow.
    for (int sentence = 0; sentence < 6; ++sentence)
        changed.reason += "R\u00FCckg\u00E4ngig nicht m\u00F6glich, ein langer Satz \u00FCber den Ordner Nummer " +
                          std::to_string(sentence) + ". ";
    library.store->saveItem(changed);
    reload();
    settle();
    EXPECT_GT(reason->height(), before);
    view->resize(view->width(), before);
    settle();
    // Qt does not resize a widget below its minimum height. The minimum therefore has to have
    // risen with the text, or the resize above would cut lines off.
    EXPECT_GE(view->minimumHeight(), view->heightForWidth(view->width()));
    // The qualified call bypasses any override and asks QLabel itself how much height the text
    // needs at this width, so the check does not depend on the sheet's own layout arithmetic.
    EXPECT_GE(reason->height(), reason->QLabel::heightForWidth(reason->width())) << reason->text().toStdString();
}

TEST_F(FilingHistoryViewTest, ClosingDuringAHeldLoadEndsCleanly) {
    const LibraryItem item = fileCompleted();
    auto latch = std::make_shared<testing::Latch>();
    // Held by a plain pointer because the test deletes the sheet itself, at a moment when both a
    // read and an undo are under way.
    auto* view = new ui::FilingHistoryView(coordinator, item, desktopServices);
    view->setReadHook([latch] { latch->wait(); });
    view->show();
    ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
    // Closing during an action too: the operation runs on without the sheet.
    named<QPushButton>(*view, "undo")->click();
    delete view;
    // Opened only after the deletion, so the read comes back when its sheet no longer exists.
    // Neither that result nor the end of the undo may touch the destroyed view.
    latch->open();
    settle();
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
}

TEST_F(FilingHistoryViewTest, MarkupInNamesShowsLiterallyAndTheKeyboardReachesEveryButton) {
    // U+202E reverses the direction of the text that follows it when displayed. The sheet must
    // keep it in the path as it is, together with the markup.
    const std::string folder = inbox + "/\u202Eevil";
    // A slash cannot stand in a name: the markup spans a folder and the file.
    fs::create_directories(folder + "/<b>x<");
    // The slash of the closing tag is the path separator: the folder is "<b>x<" and the file in it
    // "b>.pdf", so the joined path reads as complete bold markup.
    const std::string source = folder + "/<b>x</b>.pdf";
    support::testing::writeFile(source, testing::invoicePDF("M-1"));
    // A failed operation with a failed step is the combination in which reconcile, discard and
    // undo are all enabled. With the close button, that gives Tab the four stops expected below.
    const UUID id = journalled(FilingOperationState::failed, FilingStepState::failed, std::nullopt, "m.pdf");
    LibraryItem item = makeItem(LibraryItemState::waiting, root.id, id, source);
    item.reason = "<i>Grund</i>";
    auto view = sheet(item);
    load(*view);
    view->show();
    drainPostedEvents();
    auto* path = named<QLabel>(*view, "sourcePath");
    // QLabel's default format guesses from the content and would render the tags. Plain text has
    // to be set explicitly, and the loop below asks the same of every label with text, hidden ones
    // included.
    EXPECT_EQ(path->textFormat(), Qt::PlainText);
    EXPECT_EQ(path->text(), QString::fromStdString(source));
    EXPECT_EQ(testing::shownToolTip(path->toolTip()), QString::fromStdString(source));
    for (QLabel* label : view->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }

    // Tab walks the buttons.
    QApplication::setActiveWindow(view.get());
    // Keyboard focus exists only in an active window. Without this wait focusWidget() could be
    // null, and the key clicks below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    button(*view, "close")->setFocus();
    std::vector<QString> reached;
    for (int press = 0; press < 4; ++press) {
        // The focused button is recorded before Tab moves on, so the close button comes first and
        // the target of the fourth Tab is not recorded. Focus on anything but a button adds no
        // entry, which makes the list too short and fails the comparison.
        if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget())) reached.push_back(focused->text());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, (std::vector<QString>{QStringLiteral("Schlie\u00DFen"), QStringLiteral("Vorgang verwerfen"),
                                             QStringLiteral("Zustand erneut abgleichen"),
                                             QStringLiteral("Ausgef\u00FChrte Schritte r\u00FCckg\u00E4ngig")}));
}

}  // namespace
}  // namespace vaderuzuze
