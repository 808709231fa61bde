// Start, stop and the watch timer on a real library, with the timer's
// sleep and the wake signal driven by the test.
#include <QCoroTask>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "file_renaming/coding.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "locked_library.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "scan_pass_fixture.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryRootRole;
using testing::drainPostedEvents;
using testing::FakeWatch;
using testing::makeRoot;
using testing::runEventsUntil;
using testing::ScanCounter;

// The tests write this key into the application's settings, which outlast a single test, so the
// fixture removes it before and after each one.
const QString kMailKey = QString::fromLatin1(InboxCoordinator::kBackgroundMailKey);

// Points the user's data folder at a fresh temporary folder for one test.
class DataHome {
public:
    // The old value is copied into a string first, because setting the variable may invalidate the
    // pointer that getenv returned. A variable that was not set leaves the optional empty, which
    // is different from an empty value.
    DataHome() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable no longer points at the temporary
    // folder when that folder is removed.
    ~DataHome() {
        if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // Gives only the path. Nothing is created there, so a test can put a folder, a plain file or
    // nothing at all in its place.
    std::string library() const { return folder_ / "Vaderuzuze"; }

private:
    support::testing::TemporaryFolder folder_;
    std::optional<std::string> previous_;
};

// Both identifiers are random, so two calls never give equal entries; a test must keep the one it
// wrote in order to compare it after the import. The two paths are only data here and no file is
// made for them.
file_renaming::RenameJournalEntry olderJournalEntry() {
    file_renaming::RenameJournalEntry entry;
    entry.id = support::UUID::random();
    entry.sourceURL = support::FileURL::fromPath("/home/nutzer/Eingang/scan.pdf");
    entry.destinationURL = support::FileURL::fromPath("/home/nutzer/Eingang/Rechnung.pdf");
    entry.fingerprint = {12, std::string(64, 'a'), "1:2"};
    entry.state = file_renaming::RenameJournalState::completed;
    entry.completedAt = support::Date{700000000};
    entry.operationID = support::UUID::random();
    return entry;
}

// A coordinator around the test's own library, with a fake clock and wake
// signal.
class WatchingTest : public ::testing::Test {
protected:
    // The fake environment has to be in place before start(), which builds the timer and the wake
    // source from it.
    WatchingTest() {
        appSettings().remove(kMailKey);
        access.setWatchEnvironment(watch.environment());
    }
    // Stopping and settling happens while all the members still exist, so operations that are
    // still running can end against a live library and coordinator.
    ~WatchingTest() override {
        testing::stopAndSettle(coordinator);
        appSettings().remove(kMailKey);
    }

    testing::TemporaryLibrary library;
    // Declared before the coordinator and therefore destroyed after it, because the environment's
    // wake factory keeps a pointer to this object.
    FakeWatch watch;
    InboxCoordinator coordinator{library.store, std::nullopt, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
};

// A coordinator that opens the default library itself.
class DefaultLibraryTest : public ::testing::Test {
protected:
    DefaultLibraryTest() { access.setWatchEnvironment(watch.environment()); }
    ~DefaultLibraryTest() override {
        testing::stopAndSettle(coordinator);
    }

    // Must stay the first member: it redirects the data folder before the coordinator is built and
    // restores it only after the coordinator is gone.
    DataHome home;
    FakeWatch watch;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access{coordinator};
};

TEST_F(DefaultLibraryTest, StartOpensTheLibraryInTheDataFolderAndImportsTheOlderJournalOnce) {
    std::filesystem::create_directories(home.library());
    const auto entry = olderJournalEntry();
    support::testing::writeFile(home.library() + "/rename-journal.json",
                                file_renaming::encodeRenameJournal({entry}));

    // Runs an event loop until the task has finished, so the checks below see the completed start.
    QCoro::waitFor(coordinator.start());

    ASSERT_TRUE(coordinator.store());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.library() + "/library.sqlite"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home.library() + "/library.sqlite.journal-lock"));
    // The whole list is compared, so a lost, altered or doubled entry would fail alike.
    EXPECT_EQ(coordinator.store()->journal().load(), std::vector{entry});
    EXPECT_TRUE(coordinator.isWatching());
    // The mark of a start in progress has to be cleared again once the start is through.
    EXPECT_FALSE(coordinator.startingGeneration());

    // A later opening of the same library finds the entries imported.
    coordinator.stop();
    // The first coordinator is stopped but still exists, so this opens the same library a second
    // time. The list must still hold one entry, not two.
    InboxCoordinator second;
    FakeWatch secondWatch;
    InboxCoordinatorTesting(second).setWatchEnvironment(secondWatch.environment());
    QCoro::waitFor(second.start());
    ASSERT_TRUE(second.store());
    EXPECT_EQ(second.store()->journal().load(), std::vector{entry});
    // The second coordinator is declared before its fake watch and so outlives it; it has to be
    // quiet before the scope ends.
    testing::stopAndSettle(second);
}

TEST_F(DefaultLibraryTest, ADataFolderThatIsAFileLeavesWatchingOffUntilALaterStartSucceeds) {
    // A plain file sits where the library folder belongs, so neither the folder nor the database
    // in it can be created.
    support::testing::writeFile(home.library(), "no folder");

    QCoro::waitFor(coordinator.start());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The next check asks for some reason after the prefix.
    EXPECT_EQ(coordinator.status().rfind("Bibliothek nicht verf\u00FCgbar: ", 0), 0u) << coordinator.status();
    EXPECT_GT(coordinator.status().size(), std::string("Bibliothek nicht verf\u00FCgbar: ").size());
    EXPECT_FALSE(coordinator.store());
    EXPECT_FALSE(coordinator.isWatching());
    EXPECT_FALSE(access.timer());
    EXPECT_FALSE(coordinator.startingGeneration());

    std::filesystem::remove(home.library());
    // The same coordinator is started again, so a failed start must leave nothing behind that
    // blocks a later one.
    QCoro::waitFor(coordinator.start());
    EXPECT_TRUE(coordinator.store());
    EXPECT_TRUE(coordinator.isWatching());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.library() + "/library.sqlite"));
}

// Why a start could not open the library, and how many items it shows
// once the cause is gone.
enum class UnopenedCause { lockedByAnotherProgram, notADatabase, folderIsAFile };
struct UnopenedCase {
    const char* name;
    UnopenedCause cause;
    int actionable;  // once it came back: the ready item stored before
};

// A start that could not open the library leaves it to the user's check:
// "Jetzt prüfen" says so again while the cause stays, and once it is gone
// opens the library, publishes what it holds and switches watching on, as
// a restart would.
void expectTheCheckOpensTheLibraryOnceTheCauseIsGone(const UnopenedCase& row) {
    using Cause = UnopenedCause;
    const std::string unavailable = "Bibliothek nicht verf\u00FCgbar: ";
    SCOPED_TRACE(row.name);
    DataHome home;
    const std::string database = home.library() + "/library.sqlite";
    {
        // A real library with one ready item is written and closed in this block before the cause
        // is set up. That item is the 1 expected afterwards in the cases that keep the database.
        document_library::DocumentLibraryStore earlier(support::FileURL::fromPath(database));
        earlier.saveItem(testing::makeItem(document_library::LibraryItemState::ready));
    }
    const std::string restored = home.library() + "/restored.sqlite";
    // Filled only in the lock case. It has to live outside the switch, because the lock must last
    // through the failed start and the first check.
    std::optional<testing::LockedByAnotherProgram> lock;
    switch (row.cause) {
        case Cause::lockedByAnotherProgram:
            lock.emplace(database);
            ASSERT_TRUE(lock->held()) << lock->failure();
            break;
        case Cause::notADatabase:
            // The good database is put aside before 8192 letters overwrite it, so that it can be
            // brought back with its item.
            std::filesystem::copy_file(database, restored);
            support::testing::writeFile(database, std::string(8192, 'x'));
            break;
        case Cause::folderIsAFile:
            // This deletes the stored item together with the folder, so the library opened later
            // is a new one and its count is 0.
            std::filesystem::remove_all(home.library());
            support::testing::writeFile(home.library(), "no folder");
            break;
    }
    FakeWatch watch;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting(coordinator).setWatchEnvironment(watch.environment());

    QCoro::waitFor(coordinator.start());
    ASSERT_FALSE(coordinator.store());
    EXPECT_TRUE(coordinator.status().starts_with(unavailable)) << coordinator.status();
    EXPECT_FALSE(coordinator.isWatching());

    // Still there: the check says so again and opens nothing.
    std::uint64_t writes = coordinator.statusWrites();
    QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
    EXPECT_GT(coordinator.statusWrites(), writes);
    EXPECT_TRUE(coordinator.status().starts_with(unavailable)) << coordinator.status();
    EXPECT_FALSE(coordinator.store());
    EXPECT_FALSE(coordinator.isWatching());

    switch (row.cause) {
        case Cause::lockedByAnotherProgram: lock->release(); break;
        case Cause::notADatabase:
            // The spoiled file is still in place, and without this option copying onto an existing
            // file is an error.
            std::filesystem::copy_file(restored, database, std::filesystem::copy_options::overwrite_existing);
            break;
        case Cause::folderIsAFile: std::filesystem::remove(home.library()); break;
    }
    // No second start() is called: this one check has to open the library, publish its items and
    // switch watching on.
    QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
    EXPECT_TRUE(coordinator.store());
    EXPECT_TRUE(coordinator.isWatching());
    EXPECT_EQ(coordinator.status(), testing::statusLine(row.actionable, 0));
    EXPECT_EQ(coordinator.actionableCount(), row.actionable);
    testing::stopAndSettle(coordinator);
}

// Each cause in turn; a check before any start opens nothing.
TEST(LibraryOpenedByTheCheck, TheCheckOpensTheLibraryAFailedStartCouldNotOnceTheCauseIsGone) {
    for (const UnopenedCase& row :
         {UnopenedCase{"a file of text in its place, then the library restored", UnopenedCause::notADatabase, 1},
          UnopenedCase{"its folder a file, then removed", UnopenedCause::folderIsAFile, 0}})
        expectTheCheckOpensTheLibraryOnceTheCauseIsGone(row);

    // Each run above had a data folder of its own, already removed by now, so this part begins
    // with an empty one.
    DataHome home;
    FakeWatch watch;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting(coordinator).setWatchEnvironment(watch.environment());
    // Without an earlier start the check must not even create the library's folder, as the last
    // line verifies.
    QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
    EXPECT_FALSE(coordinator.store());
    EXPECT_FALSE(coordinator.isWatching());
    EXPECT_FALSE(std::filesystem::exists(home.library()));
}

// The lock of another program (a sqlite3 process holding BEGIN EXCLUSIVE)
// on its own, so that the ThreadSanitizer run can leave it out.
TEST(LibraryOpenedByTheCheck, ALockOfAnotherProgramGoneTheCheckOpensTheLibrary) {
    expectTheCheckOpensTheLibraryOnceTheCauseIsGone(
        {"locked by another program", UnopenedCause::lockedByAnotherProgram, 1});
}

TEST_F(WatchingTest, ASecondStartMakesNoSecondObserverTimerOrWakeRegistration) {
    ScanCounter scans(coordinator);

    // The call runs as far as its first suspension and then returns, so the second call finds a
    // start already under way and has nothing to wait for.
    auto first = coordinator.start();
    auto second = coordinator.start();  // the first one is still reloading
    EXPECT_TRUE(second.isReady());
    QCoro::waitFor(first);

    EXPECT_TRUE(coordinator.isWatching());
    EXPECT_EQ(watch.clock->sleepersMade, 1);
    ASSERT_NE(watch.wake, nullptr);
    // Counts the receivers connected to the wake signal; a doubled registration would make one
    // wake act twice.
    EXPECT_EQ(watch.wake->subscriptions(), 1);
    EXPECT_EQ(scans.begun(), 1);

    // While watching, start() returns at once and scans nothing.
    auto third = coordinator.start();
    EXPECT_TRUE(third.isReady());
    drainPostedEvents();
    EXPECT_EQ(scans.begun(), 1);
    EXPECT_EQ(watch.clock->sleepersMade, 1);
    EXPECT_EQ(watch.wake->subscriptions(), 1);
}

TEST_F(WatchingTest, AStopDuringTheStartsReloadLeavesNothingRunningAndTheNextStartCompletes) {
    ScanCounter scans(coordinator);

    // The task is kept and awaited after the stop, so the suspended start resumes and has to
    // notice for itself that its period is over. It must then make no timer, no wake registration
    // and no scan.
    auto starting = coordinator.start();  // suspended in the reload
    coordinator.stop();
    QCoro::waitFor(starting);
    EXPECT_FALSE(coordinator.isWatching());
    EXPECT_FALSE(access.timer());
    EXPECT_FALSE(access.hasWakeRegistration());
    // Counts the sleepers ever made, so even a timer that was created and dropped again would
    // show.
    EXPECT_EQ(watch.clock->sleepersMade, 0);
    EXPECT_EQ(scans.begun(), 0);

    QCoro::waitFor(coordinator.start());
    EXPECT_TRUE(coordinator.isWatching());
    EXPECT_TRUE(access.timer());
    EXPECT_TRUE(access.hasWakeRegistration());
    EXPECT_EQ(scans.begun(), 1);
}

TEST_F(WatchingTest, StopEndsEveryPieceOfWatchingAndMakesTheBaselineTokenOfThePeriodInactive) {
    QCoro::waitFor(coordinator.start());
    // Holding the token keeps it readable after stop() has put a new one in its place. Work begun
    // in the old period holds this same object and sees it turn inactive.
    const auto token = coordinator.baselineToken();
    // A weak pointer watches the timer without keeping it alive, so it expires as soon as the last
    // real owner lets go.
    const std::weak_ptr<WatchTimer> timer = access.timer();
    const auto generation = coordinator.scanGeneration();
    ASSERT_TRUE(watch.clock->sleeping());

    coordinator.stop();
    EXPECT_FALSE(token->active);
    EXPECT_TRUE(coordinator.baselineToken()->active);
    EXPECT_NE(coordinator.baselineToken(), token);
    // Handlers carry the generation they were made for; raising it makes those of the ended period
    // stale.
    EXPECT_EQ(coordinator.scanGeneration(), generation + 1);
    EXPECT_FALSE(coordinator.isWatching());
    EXPECT_FALSE(access.hasWakeRegistration());
    EXPECT_EQ(watch.wake->subscriptions(), 0);
    // The timer's sleep is cut short and its loop ends.
    EXPECT_FALSE(watch.clock->sleeping());
    // The fake sleeper forgets its callback at once but only posts the call to the event loop. The
    // clock therefore stops sleeping immediately, while the timer's loop ends only once events
    // run.
    EXPECT_TRUE(runEventsUntil([&] { return timer.expired(); }, 5s));
}

TEST_F(WatchingTest, AStopDuringAFirstScanBaselineRefusesTheBaselinesNextWrite) {
    const std::string inbox = library.folder / "Eingang";
    std::filesystem::create_directories(inbox);
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        support::testing::writeFile(inbox + "/" + name, std::string("%PDF-1.4 ") + name);
    const auto root = makeRoot(inbox, LibraryRootRole::inbox);
    library.store->saveRoot(root);
    // Lists the three files up front, so the baseline below has three items to write and can be
    // interrupted between them.
    const auto inventory = InboxInventory::scan(support::FileURL::fromPath(inbox, true), {});

    // The baseline of a pass that began before the stop, holding that
    // pass's token, pauses after its first write until stop() has returned.
    std::promise<void> firstWritten, stopped;
    bool cancelled = false;
    // Token and store are captured by value when the lambda is built, before stop() replaces the
    // token. Asking the coordinator inside the thread could yield the new, active token instead.
    std::thread baseline([&, token = coordinator.baselineToken(), store = library.store] {
        int writes = 0;
        try {
            InboxCoordinator::recordInboxBaseline(root, inventory, support::Date{760'000'000}, *store, *token,
                                                  [&] {
                                                      // Only the first write pauses. A later one would set
                                                      // the same promise twice, which throws.
                                                      if (++writes != 1) return;
                                                      firstWritten.set_value();
                                                      stopped.get_future().wait();
                                                  });
        } catch (const support::CancellationError&) {
            cancelled = true;
        }
    });
    firstWritten.get_future().wait();
    coordinator.stop();
    stopped.set_value();
    // After the join the flag and the store can be read without a race.
    baseline.join();

    EXPECT_TRUE(cancelled);
    // One of three items is stored: the write before the stop stays, the next is refused. The root
    // must not be marked complete either, since two files are missing from its baseline.
    EXPECT_EQ(library.store->items().size(), 1u);
    EXPECT_FALSE(library.store->roots().at(0).baselineCompletedAt);
}

TEST_F(WatchingTest, HandlersOfAStoppedPeriodScanNothing) {
    QCoro::waitFor(coordinator.start());
    const auto firstPeriod = coordinator.scanGeneration();
    ScanCounter scans(coordinator);

    // Both handlers scan while their period lasts ...
    access.folderChanged(firstPeriod);
    EXPECT_TRUE(runEventsUntil([&] { return scans.begun() == 1; }, 5s));
    emit watch.wake->didWake();
    // Waits for the pass to end as well, so that the stale calls below start from an idle
    // coordinator.
    EXPECT_TRUE(runEventsUntil([&] { return scans.begun() == 2 && !coordinator.busy(); }, 5s));

    // ... but a task they started just before stop() finds itself stale,
    access.folderChanged(firstPeriod);
    // Both calls come before stop(), and no events run in between, so the work they start is first
    // looked at when its period is over.
    access.woke(firstPeriod);
    coordinator.stop();
    // a wake after stop() is not delivered,
    emit watch.wake->didWake();
    drainPostedEvents();
    EXPECT_EQ(scans.begun(), 2);

    // and the old period's handlers stay stale after the next start.
    QCoro::waitFor(coordinator.start());
    // The third pass belongs to the new start itself, not to a handler.
    EXPECT_EQ(scans.begun(), 3);
    access.folderChanged(firstPeriod);
    access.woke(firstPeriod);
    drainPostedEvents();
    EXPECT_EQ(scans.begun(), 3);
    // The wake of the new period does scan, which shows that the silence before came from the old
    // generation and not from a dead signal.
    emit watch.wake->didWake();
    EXPECT_TRUE(runEventsUntil([&] { return scans.begun() == 4; }, 5s));
}

TEST_F(WatchingTest, AFileWrittenIntoAWatchedInboxFolderStartsAScan) {
    const std::string inbox = library.folder / "Eingang";
    std::filesystem::create_directories(inbox);
    library.store->saveRoot(makeRoot(inbox, LibraryRootRole::inbox));
    QCoro::waitFor(coordinator.start());
    // Created after the start, so the start's own pass is not counted. More than one pass is
    // accepted below, because one written file may cause several events.
    ScanCounter scans(coordinator);

    support::testing::writeFile(inbox + "/Rechnung.pdf", "%PDF-1.4\n");
    EXPECT_TRUE(runEventsUntil([&] { return scans.begun() >= 1; }, 5s));
}

// A watched folder that could not be watched at the start (refused as the
// system refuses a folder without read permission) is watched once its
// permissions change, and a PDF copied in afterwards is taken in by the
// observer's events and the settle follow-up, while the timer never ticks.
TEST_F(WatchingTest, AFolderThatBecomesReadableIsWatchedAndItsNewPDFTakenInWithoutATick) {
    const std::string inbox = library.folder / "Eingang";
    std::filesystem::create_directories(inbox);
    library.store->saveRoot(makeRoot(inbox, LibraryRootRole::inbox));
    // Atomic, so that the hook may read it on a different thread from the one that changes it.
    std::atomic<bool> refusing = true;
    WatchEnvironment environment = watch.environment();
    // Fails as inotify_add_watch does, with -1 and errno set, but only for the inbox and only
    // while refusing; other paths get a real watch. The comparison is by content, since one side
    // is a std::string.
    environment.addWatch = [&](int fd, const char* path, std::uint32_t mask) {
        if (refusing && path == inbox) {
            errno = EACCES;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    access.setWatchEnvironment(environment);
    QCoro::waitFor(coordinator.start());
    // The start's pass must be over before the folder is unlocked, or that pass could be what
    // finds the PDF.
    ASSERT_TRUE(runEventsUntil([&] { return !coordinator.busy(); }, 5s));

    refusing = false;
    ASSERT_EQ(::chmod(inbox.c_str(), 0750), 0);
    // Written outside the inbox first, so the copy is the only change made to the inbox's
    // contents.
    support::testing::writeFile(library.folder / "Rechnung.pdf", testing::invoicePDF());
    std::filesystem::copy_file(library.folder / "Rechnung.pdf", inbox + "/Rechnung.pdf");

    // An item can be listed before its content has been read, so the fingerprint is required as
    // well.
    const auto takenIn = [&] {
        for (const auto& item : library.store->items())
            if (item.sourceURL.path() == inbox + "/Rechnung.pdf" && item.fingerprint) return true;
        return false;
    };
    EXPECT_TRUE(runEventsUntil(takenIn, 15s));
    // The fake sleep ends only when fired or cancelled. That it still runs shows that no tick
    // helped.
    EXPECT_TRUE(watch.clock->sleeping()) << "the timer's first sleep is still running";
}

// A folder whose watch failed, and that sends no event of its own (nothing
// changes its permissions), is tried again before the pass of each tick and
// of each wake from sleep: a PDF copied in afterwards is taken in by the
// observer's events, with no further tick.
TEST_F(WatchingTest, AFolderWhoseWatchFailedIsWatchedFromTheNextTickOrWake) {
    struct Case {
        const char* name;
        std::string inbox;
        std::function<void()> trigger;
    };
    const std::string folder = library.folder.path();
    // The triggers look up the wake source when they are called, not here, because it doesn't
    // exist until start() has made it.
    const Case cases[] = {
        {"a tick", folder + "/Eingang-1", [&] { watch.clock->fire(); }},
        {"a wake from sleep", folder + "/Eingang-2", [&] { emit watch.wake->didWake(); }},
    };
    // One flag for each folder, so unlocking the first leaves the second refused until its own
    // turn.
    std::array<std::atomic<bool>, std::size(cases)> refusing{};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::filesystem::create_directories(cases[i].inbox);
        library.store->saveRoot(makeRoot(cases[i].inbox, LibraryRootRole::inbox));
        refusing[i] = true;
    }
    WatchEnvironment environment = watch.environment();
    environment.addWatch = [&](int fd, const char* path, std::uint32_t mask) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (refusing[i] && path == cases[i].inbox) {
                errno = EACCES;
                return -1;
            }
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    access.setWatchEnvironment(environment);
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(runEventsUntil([&] { return !coordinator.busy(); }, 5s));
    support::testing::writeFile(library.folder / "Rechnung.pdf", testing::invoicePDF());
    ScanCounter scans(coordinator);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Nothing in the folder changes here, so no event announces it; only the trigger can bring
        // the new attempt.
        refusing[i] = false;
        const int scansBefore = scans.begun();
        c.trigger();
        // The pass must have begun and ended before the file is copied, otherwise the pass itself
        // could take it in and the watch would go untested.
        ASSERT_TRUE(runEventsUntil([&] { return scans.begun() > scansBefore && !coordinator.busy(); }, 5s));
        ASSERT_TRUE(watch.clock->sleeping());
        // Read after the trigger's own tick. An unchanged number at the end proves that the
        // observer's events brought the file in.
        const int ticks = access.timer()->ticks;

        const std::string document = c.inbox + "/Rechnung.pdf";
        std::filesystem::copy_file(library.folder / "Rechnung.pdf", document);
        const auto takenIn = [&] {
            for (const auto& item : library.store->items())
                if (item.sourceURL.path() == document && item.fingerprint) return true;
            return false;
        };
        EXPECT_TRUE(runEventsUntil(takenIn, 15s));
        EXPECT_EQ(access.timer()->ticks, ticks);
    }
}

TEST_F(WatchingTest, ATickScansAndAsksForMailOnlyWhenSwitchedOnAndIdle) {
    // An archive folder without interval: a tick's pass leaves it alone
    // once it had its inventory; a full pass inventories it again.
    const std::string archive = library.folder / "Archiv";
    std::filesystem::create_directories(archive);
    const auto archiveRoot = makeRoot(archive, LibraryRootRole::archive);
    library.store->saveRoot(archiveRoot);
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.lastArchiveScan().count(archiveRoot.id));
    // The time of the archive's last inventory serves as the probe: it stays the same after a
    // tick's pass and changes after a full one.
    auto archiveInventoried = coordinator.lastArchiveScan().at(archiveRoot.id);
    ScanCounter scans(coordinator);
    const auto timer = access.timer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(watch.clock->periods, std::vector<std::chrono::milliseconds>{60s});

    struct Case {
        const char* name;
        std::optional<bool> backgroundMail;
        bool busyAtTick;
        bool mailAsked;
    };
    // Covers an unset key as well as an explicit false, since both must leave mail alone. The last
    // row shows that a running operation suppresses the request even when the setting is on.
    const Case cases[] = {
        {"no setting", std::nullopt, false, false},
        {"switched off", false, false, false},
        {"switched on", true, false, true},
        {"switched on, busy", true, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.backgroundMail) appSettings().setValue(kMailKey, *row.backgroundMail);
        else appSettings().remove(kMailKey);
        // While this object lives, the coordinator counts as busy; resetting it ends the operation
        // and releases the deferred scan.
        std::optional<OperationSequence> otherOperation;
        if (row.busyAtTick) otherOperation.emplace(coordinator);
        const int scansBefore = scans.begun();
        // The counter runs through all the rows, so each row compares the difference and not the
        // total.
        const int mailBefore = timer->mailFetchesAsked;

        ASSERT_TRUE(watch.clock->sleeping());
        watch.clock->fire();
        // The loop sleeps again only after its tick is handled, so a new sleep marks the end of
        // the tick.
        ASSERT_TRUE(runEventsUntil([&] { return watch.clock->sleeping(); }, 5s));

        if (row.busyAtTick) {
            // The tick's scan is deferred to the running operation's end,
            // and a deferred scan is a full one.
            EXPECT_EQ(scans.begun(), scansBefore);
            EXPECT_TRUE(coordinator.pendingRefresh());
            otherOperation.reset();
            EXPECT_TRUE(runEventsUntil([&] { return scans.begun() == scansBefore + 1; }, 5s));
            EXPECT_TRUE(runEventsUntil([&] { return !coordinator.busy(); }, 5s));
            EXPECT_NE(coordinator.lastArchiveScan().at(archiveRoot.id), archiveInventoried);
            // The full pass moved the inventory time, so later comparisons need the new value.
            archiveInventoried = coordinator.lastArchiveScan().at(archiveRoot.id);
        } else {
            EXPECT_EQ(scans.begun(), scansBefore + 1);
            EXPECT_EQ(coordinator.lastArchiveScan().at(archiveRoot.id), archiveInventoried);
        }
        EXPECT_EQ(timer->mailFetchesAsked - mailBefore, row.mailAsked ? 1 : 0);
    }
    EXPECT_EQ(timer->ticks, 4);
    // The first sleep plus one after each of the four ticks makes five.
    EXPECT_EQ(watch.clock->periods.size(), 5u);

    // A wake runs a full pass, unlike a tick, so the archive is inventoried again although it has
    // no interval.
    emit watch.wake->didWake();
    EXPECT_TRUE(runEventsUntil(
        [&] { return coordinator.lastArchiveScan().at(archiveRoot.id) != archiveInventoried; }, 5s));
}

TEST_F(WatchingTest, TheBootClockTimerTicksAtItsPeriodAndStopCutsItsSleepShort) {
    // The real sleeper is used here in place of the fake one, with a period short enough for
    // several ticks.
    WatchEnvironment environment = WatchEnvironment::standard();
    environment.timerPeriod = 30ms;
    environment.makeWakeSource = nullptr;
    access.setWatchEnvironment(environment);
    QCoro::waitFor(coordinator.start());
    EXPECT_FALSE(access.hasWakeRegistration());  // no wake source, no error
    const std::weak_ptr<WatchTimer> timer = access.timer();
    // Locking needs no check for null, because the coordinator holds its timer for as long as it
    // watches.
    EXPECT_TRUE(runEventsUntil([&] { return timer.lock()->ticks >= 3; }, 10s));
    coordinator.stop();
    EXPECT_TRUE(runEventsUntil([&] { return timer.expired(); }, 5s));

    // A long sleep ends at once when cancelled.
    auto sleeper = makeBootClockSleeper();
    bool finished = false;
    sleeper->sleep(std::chrono::hours(1), [&] { finished = true; });
    sleeper->cancel();
    // The callback must come through the event loop; running it inside cancel() would re-enter the
    // code that is cancelling.
    EXPECT_FALSE(finished);  // never inside the call
    EXPECT_TRUE(runEventsUntil([&] { return finished; }, 5s));
}

TEST_F(WatchingTest, DestroyingTheCoordinatorEndsItsTimer) {
    std::weak_ptr<WatchTimer> timer;
    {
        // A coordinator of its own, apart from the fixture's, so that leaving the block destroys
        // it while it is watching and without a call to stop().
        InboxCoordinator watching(library.store, std::nullopt, library.compressionNamespace);
        InboxCoordinatorTesting(watching).setWatchEnvironment(watch.environment());
        QCoro::waitFor(watching.start());
        timer = InboxCoordinatorTesting(watching).timer();
        ASSERT_TRUE(watch.clock->sleeping());
    }
    // The cut-short sleep is reported through a posted event, so the loop must run before the
    // timer can be released.
    EXPECT_TRUE(runEventsUntil([&] { return timer.expired(); }, 5s));
}

}  // namespace
}  // namespace vaderuzuze
