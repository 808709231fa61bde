// The window's history category hosts the operation history screen: a new
// screen, loaded afresh, each time the category is chosen.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>

#include "event_loop.hpp"
#include "inbox_window_fixture.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/history/operation_history_view.hpp"

namespace vaderuzuze {
namespace {

// The test plays one journalled rename through two visits to the category. The record is
// journalled before the window opens, so the first screen has something to load. Loading needs the
// event loop, so the test waits for the record, leaves, has the pending deletion carried out, and
// comes back to a screen it looks up anew.
class HistoryCategoryTest : public testing::InboxWindowTest {};

TEST_F(HistoryCategoryTest, EachVisitShowsAFreshlyLoadedScreen) {
    file_renaming::RenameJournalEntry entry;
    entry.id = support::UUID::random();
    entry.sourceURL = support::FileURL::fromPath(disk / "a.pdf");
    entry.destinationURL = support::FileURL::fromPath(disk / "b.pdf");
    entry.fingerprint = {1, "00", "1:2"};
    entry.state = file_renaming::RenameJournalState::completed;
    entry.completedAt = support::Date{10};
    library.store->journal().append(entry);

    window.resize(1280, 800);
    window.show();
    window.setCategory(ui::category::history);
    // A guarded pointer, as it turns null when the screen is destroyed; a plain one would dangle
    // and could not be checked after leaving.
    QPointer<ui::OperationHistoryView> first = window.findChild<ui::OperationHistoryView*>();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->objectName(), QStringLiteral("historyScreen"));
    ASSERT_TRUE(testing::runEventsUntil([&] { return first->records().size() == 1; }, std::chrono::seconds(5)));

    window.setCategory(ui::category::inbox);
    // deleteLater posts an event; this delivers it now, without a turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the screen goes with its category";
    window.setCategory(ui::category::history);
    auto* second = window.findChild<ui::OperationHistoryView*>();
    ASSERT_NE(second, nullptr);
    // The load may still run or have ended already. Ruled out is a screen that is idle and has no
    // record.
    EXPECT_TRUE(second->loading() || second->records().size() == 1);
    ASSERT_TRUE(testing::runEventsUntil([&] { return second->records().size() == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace vaderuzuze
