// Folder settings, folder removal, persisting a row's change, the permission
// to change an item's file and undo, on a real library and real files.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "file_renaming/rename_executor.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "locked_library.hpp"
#include "process_locale.hpp"
#include "support/error.hpp"
#include "support/sqlite.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryIgnoreReason;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;
using testing::drainPostedEvents;
using testing::makeItem;
using testing::makeRoot;
using testing::runEventsUntil;
using testing::ScanCounter;

// The reason that items get when their folder is removed, compared in both removal tests.
const std::string kRemovedReason = "Beobachtung entfernt \u00B7 Datei unver\u00E4ndert";

// Every status line the coordinator shows, in order.
class StatusLog {
public:
    explicit StatusLog(InboxCoordinator& coordinator) {
        // The line is read while the signal is being delivered, so a text that is replaced a
        // moment later is still recorded.
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged, &context_,
                         [this, &coordinator] { lines.push_back(coordinator.status()); });
    }
    bool contains(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> lines;

private:
    // Receiver of the connection. It is declared last and so destroyed first, which cuts the
    // connection before the list of lines goes away.
    QObject context_;
};

// What the user reads for the call's failure.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return localizedDescription(std::current_exception());
    }
    // Lets a test assert that the call really failed before it uses the returned text as an
    // expectation.
    return "<no failure>";
}

// Drives a real coordinator on a temporary library with a fake watch. Tests write to the store
// directly to stage a situation, and then compare what the coordinator reports with what the store
// holds.
class ItemActionsTest : public ::testing::Test {
protected:
    ItemActionsTest() { access.setWatchEnvironment(watch.environment()); }
    ~ItemActionsTest() override {
        // Runs while the members still exist, so work that the coordinator has under way can end
        // before the watch and the library are destroyed.
        testing::stopAndSettle(coordinator);
    }

    std::string path(const std::string& name) const { return library.folder / name; }
    // Asks the store and not the coordinator, whose own list may be older until the next reload.
    std::optional<LibraryItem> stored(const UUID& id) {
        for (auto& item : store().items())
            if (item.id == id) return item;
        return std::nullopt;
    }
    std::optional<LibraryRoot> storedRoot(const UUID& id) {
        for (auto& root : store().roots())
            if (root.id == id) return root;
        return std::nullopt;
    }
    document_library::DocumentLibraryStore& store() { return *library.store; }
    // Brings the coordinator's folders and items up to date after a test has written to the store
    // behind its back.
    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }
    // A second connection to the library that makes one kind of write fail.
    void refuse(const std::string& trigger) {
        // A trigger becomes part of the database's schema. It therefore also applies to the
        // coordinator's connection and stays after this one closes, until it is dropped. The
        // helper runs any script, so tests also use it to drop a trigger or to damage a record.
        support::Database database(path("Vaderuzuze/library.sqlite"));
        database.write([&](support::Connection& connection) { connection.executeScript(trigger); });
    }

    // The coordinator is built from the library's store and uses the watch's environment, so both
    // are declared before it and outlive it.
    testing::TemporaryLibrary library;
    testing::FakeWatch watch;
    InboxCoordinator coordinator{library.store, std::nullopt, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
};

// ---- saveRoot

TEST_F(ItemActionsTest, SavingAFolderGivesANewOrChangedConsentAFreshRevisionAndScans) {
    auto known = makeRoot(path("Eingang"), LibraryRootRole::inbox);
    // Not in the form of a UUID, so a kept revision cannot be confused with a newly made one.
    known.cloudConsentRevision = "ALT";
    store().saveRoot(known);
    reload();

    struct Case {
        const char* name;
        LibraryRoot root;
        bool freshRevision;
    };
    // The copies keep the id of the known folder, so saving them changes that folder instead of
    // adding another.
    auto excluding = known;
    excluding.excludedPaths = {FileURL::fromPath(path("Eingang/Privat"), true)};
    auto consenting = known;
    consenting.cloudAnalysisConsent = true;
    const Case cases[] = {
        {"new folder without consent", makeRoot(path("Neu"), LibraryRootRole::inbox), true},
        {"known folder, same consent", excluding, false},
        {"known folder, consent given", consenting, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScanCounter scans(coordinator);
        QCoro::waitFor(coordinator.saveRoot(row.root));
        const auto saved = storedRoot(row.root.id);
        ASSERT_TRUE(saved);
        ASSERT_TRUE(saved->cloudConsentRevision);
        if (row.freshRevision) {
            const auto revision = UUID::parse(*saved->cloudConsentRevision);
            ASSERT_TRUE(revision);
            // Parsing and printing again must give the same text, so a revision spelled in another
            // letter case would fail here.
            EXPECT_EQ(*saved->cloudConsentRevision, revision->text());  // upper case
        } else {
            EXPECT_EQ(*saved->cloudConsentRevision, "ALT");
        }
        EXPECT_EQ(saved->excludedPaths, row.root.excludedPaths);
        EXPECT_EQ(scans.begun(), 1);
        EXPECT_FALSE(coordinator.busy());
    }
}

TEST_F(ItemActionsTest, AFailingFolderSaveShowsTheBareErrorAndStillScans) {
    // RAISE(ABORT) undoes the insert and hands its message to the caller, so the store sees an
    // ordinary write failure.
    refuse("CREATE TRIGGER refuse_roots BEFORE INSERT ON library_roots "
           "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;");
    const auto root = makeRoot(path("Eingang"), LibraryRootRole::inbox);
    // The same failure is first provoked on the store itself, which yields the expected text
    // without spelling it out. The refused write leaves no folder behind, so the coordinator's own
    // attempt starts from an empty list.
    const std::string description = failureOf([&] { store().saveRoot(root); });
    ASSERT_NE(description, "<no failure>");

    // Collects the lines from here on, so the error is found even if the scan after it writes a
    // line of its own.
    StatusLog statuses(coordinator);
    ScanCounter scans(coordinator);
    QCoro::waitFor(coordinator.saveRoot(root));
    EXPECT_TRUE(statuses.contains(description)) << statuses.lines.front();
    EXPECT_EQ(scans.begun(), 1);
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(store().roots().empty());
}

// A folder's setting or removal that the library refused is answered, and
// the answer stays: the pass the edit starts leaves it standing, its counts
// and its own failure alike (a lock stops that pass as well), and so do the
// passes of the coordinator's own that follow, as they leave a profile's
// refusal. The user's own check replaces it.
TEST_F(ItemActionsTest, ARefusedFolderEditStaysAnsweredThroughThePassesAfterIt) {
    // Spelled out in full, because this refusal gets its own wording instead of the error's
    // description that the trigger cases expect.
    const std::string locked =
        "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (sie ist gerade von einem anderen Zugriff "
        "gesperrt). Bitte einen Moment warten und erneut versuchen.";
    enum class Edit { pause, remove };
    enum class Refusal { byTheLibrary, lockedByAnotherProgram };
    struct Case {
        const char* name;
        Edit edit;
        Refusal refusal;
    };
    const Case cases[] = {
        {"pausing, refused by the library", Edit::pause, Refusal::byTheLibrary},
        {"pausing, the library locked by another program", Edit::pause, Refusal::lockedByAnotherProgram},
        {"removing, refused by the library", Edit::remove, Refusal::byTheLibrary},
    };
    int round = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder of its own for each round, so nothing recorded for an earlier path plays a
        // part.
        const std::string inbox = path("Eingang-" + std::to_string(++round));
        std::filesystem::create_directories(inbox);
        const LibraryRoot root = makeRoot(inbox, LibraryRootRole::inbox);
        store().saveRoot(root);
        QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
        const std::string counts = coordinator.status();
        // Makes sure that the line kept for comparison is a count and not already a message about
        // the library.
        ASSERT_EQ(counts.find("Bibliothek"), std::string::npos) << counts;

        LibraryRoot paused = root;
        paused.enabled = false;
        std::string answer;
        // Optional, so that the lock can be taken after the preparations, which have to write, and
        // released in the middle of the round.
        std::optional<testing::LockedByAnotherProgram> lock;
        if (row.refusal == Refusal::lockedByAnotherProgram) {
            lock.emplace(path("Vaderuzuze/library.sqlite"));
            ASSERT_TRUE(lock->held()) << lock->failure();
            answer = locked;
        } else if (row.edit == Edit::pause) {
            // The folder is already stored, so saving it again is an update; a trigger on inserts
            // alone would not be enough here.
            refuse("CREATE TRIGGER refuse_roots BEFORE UPDATE ON library_roots "
                   "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;");
            answer = failureOf([&] { store().saveRoot(paused); });
        } else {
            refuse("CREATE TRIGGER refuse_roots BEFORE DELETE ON library_roots "
                   "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;");
            // A failed removal is announced with a prefix, while a failed save shows the bare
            // error.
            answer = "Ordner nicht entfernt: " + failureOf([&] { store().removeRoot(root.id); });
        }

        ScanCounter scans(coordinator);
        if (row.edit == Edit::pause)
            QCoro::waitFor(coordinator.saveRoot(paused));
        else
            QCoro::waitFor(coordinator.removeRoot(root));
        EXPECT_EQ(scans.begun(), 1);
        EXPECT_EQ(coordinator.status(), answer);

        lock.reset();
        // With the lock and the trigger gone the following passes can succeed. They would then
        // have a count to show, and must still leave the answer in place. IF EXISTS is needed
        // because the locked round created no trigger.
        refuse("DROP TRIGGER IF EXISTS refuse_roots;");
        for (int tick = 0; tick < 2; ++tick) QCoro::waitFor(coordinator.refresh(support::Date::now(), false,
                                                                                InboxCoordinator::PassCause::own));
        EXPECT_EQ(coordinator.status(), answer);
        // Holds for both edits: a refused pause leaves the folder enabled, and a refused removal
        // leaves it stored.
        EXPECT_TRUE(storedRoot(root.id)->enabled);

        // Here the second argument is true and no cause is given, which is how the user's check is
        // made; the loop above passes false and the cause own.
        QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
        EXPECT_EQ(coordinator.status(), counts);
        // Takes the folder out again, so the counts of the next round do not include it.
        store().removeRoot(root.id);
        reload();
    }
}

TEST_F(ItemActionsTest, WhileBusyAFolderSaveSavesAndScansNothing) {
    // Holds the coordinator busy from its construction until the reset at the end of the test.
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    ScanCounter scans(coordinator);
    QCoro::waitFor(coordinator.saveRoot(makeRoot(path("Eingang"), LibraryRootRole::inbox)));
    // Lets a scan that was merely posted to the event loop begin, so the zero below also covers
    // deferred work.
    drainPostedEvents();
    EXPECT_TRUE(store().roots().empty());
    EXPECT_EQ(scans.begun(), 0);
    // The refused save must not leave a scan queued for the time after the other operation either.
    EXPECT_FALSE(coordinator.pendingRefresh());
    otherOperation.reset();
}

TEST_F(ItemActionsTest, ASavedInboxFolderIsWatchedRightAway) {
    // Watching begins while no folder is known, so a later event from the inbox can be seen only
    // if saving the folder added it to the watch.
    QCoro::waitFor(coordinator.start());
    const std::string inbox = path("Eingang");
    std::filesystem::create_directories(inbox);
    QCoro::waitFor(coordinator.saveRoot(makeRoot(inbox, LibraryRootRole::inbox)));
    // Created after the save, so the scan that the save itself starts is not counted; the new file
    // has to cause another one.
    ScanCounter scans(coordinator);

    support::testing::writeFile(inbox + "/Rechnung.pdf", "%PDF-1.4\n");
    EXPECT_TRUE(runEventsUntil([&] { return scans.begun() >= 1; }, 5s));
}

// ---- removeRoot

struct RemovalScene {
    LibraryRoot outer, nested;
    LibraryItem waiting, userIgnored, completed, archiveInventory, underWay, ofNested;
};

// Builds two inboxes, one inside the other, and one item for each way a removal may treat it.
// Nothing is stored here: the tests save the parts they need.
RemovalScene makeRemovalScene(const std::string& base) {
    auto outer = makeRoot(base + "/Eingang", LibraryRootRole::inbox);
    auto nested = makeRoot(base + "/Eingang/Steuer", LibraryRootRole::inbox);
    auto item = [&](LibraryItemState state, const std::string& name, const LibraryRoot& root) {
        return makeItem(state, root.id, std::nullopt, root.url.path() + "/" + name);
    };
    // The values are assigned by position, so they must stay in the order in which the struct
    // declares its members.
    RemovalScene scene{outer,
                       nested,
                       item(LibraryItemState::waiting, "a.pdf", outer),
                       item(LibraryItemState::ignored, "b.pdf", outer),
                       item(LibraryItemState::completed, "c.pdf", outer),
                       item(LibraryItemState::ignored, "d.pdf", outer),
                       item(LibraryItemState::review, "e.pdf", outer),
                       item(LibraryItemState::review, "f.pdf", nested)};
    // Two items start out as ignored and are told apart by their reason: the one the user ignored
    // stays as it is, while the one from the archive inventory is rewritten by the removal.
    scene.userIgnored.reason = "Vom Nutzer ignoriert";
    scene.completed.operationID = UUID::random();
    scene.archiveInventory.reason = "Archivbestand \u00B7 keine automatische Pr\u00FCfung";
    // An item in review with an operation counts as being worked on, so the removal must not
    // change its state or reason.
    scene.underWay.operationID = UUID::random();
    return scene;
}

TEST_F(ItemActionsTest, RemovingAFolderIgnoresItsOpenItemsAndLeavesNestedUserAndFinishedOnesAlone) {
    const auto scene = makeRemovalScene(library.folder.path());
    store().saveRoot(scene.outer);
    store().saveRoot(scene.nested);
    for (const auto& item : {scene.waiting, scene.userIgnored, scene.completed, scene.archiveInventory,
                             scene.underWay, scene.ofNested})
        store().saveItem(item);
    reload();
    ScanCounter scans(coordinator);

    QCoro::waitFor(coordinator.removeRoot(scene.outer));

    // These two were open or merely inventoried, so they end up ignored with the removal as
    // reason. Their link to the folder is gone as well.
    for (const auto* rewritten : {&scene.waiting, &scene.archiveInventory}) {
        const auto item = stored(rewritten->id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->state, LibraryItemState::ignored);
        EXPECT_EQ(item->ignoreReason, LibraryIgnoreReason::observationRemoved);
        EXPECT_EQ(item->reason, kRemovedReason);
        EXPECT_FALSE(item->rootID);
    }
    for (const auto* untouched : {&scene.userIgnored, &scene.completed, &scene.underWay}) {
        const auto item = stored(untouched->id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->state, untouched->state);
        EXPECT_EQ(item->reason, untouched->reason);
        EXPECT_FALSE(item->ignoreReason);
        EXPECT_FALSE(item->rootID);  // detached from the removed folder
    }
    // This file lies below the removed folder's path too, but its item belongs to the nested
    // folder. Membership goes by the recorded folder id, not by the location of the file.
    const auto nestedItem = stored(scene.ofNested.id);
    ASSERT_TRUE(nestedItem);
    EXPECT_EQ(nestedItem->state, LibraryItemState::review);
    EXPECT_EQ(nestedItem->rootID, scene.nested.id);

    EXPECT_FALSE(storedRoot(scene.outer.id));
    EXPECT_TRUE(storedRoot(scene.nested.id));
    // The coordinator's own list has to follow the store, not just the database.
    EXPECT_EQ(coordinator.roots().size(), 1u);
    EXPECT_EQ(scans.begun(), 1);  // watching restarts with a full scan
    EXPECT_FALSE(coordinator.busy());
}

TEST_F(ItemActionsTest, AFolderThatCannotBeDeletedIsReportedAndItsRewrittenItemsStay) {
    const auto scene = makeRemovalScene(library.folder.path());
    store().saveRoot(scene.outer);
    store().saveItem(scene.waiting);
    reload();
    refuse("CREATE TRIGGER keep_roots BEFORE DELETE ON library_roots "
           "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;");
    // Asks the store alone for the text. This removal fails as well and does not touch the item,
    // so the later rewrite can come only from the coordinator.
    const std::string description = failureOf([&] { store().removeRoot(scene.outer.id); });
    ASSERT_NE(description, "<no failure>");

    StatusLog statuses(coordinator);
    ScanCounter scans(coordinator);
    QCoro::waitFor(coordinator.removeRoot(scene.outer));

    EXPECT_TRUE(statuses.contains("Ordner nicht entfernt: " + description));
    EXPECT_TRUE(storedRoot(scene.outer.id));
    const auto item = stored(scene.waiting.id);
    ASSERT_TRUE(item);
    // The items are rewritten before the folder is deleted, and a failed deletion does not take
    // that back. The item thus carries the removal's reason while it still names the folder.
    EXPECT_EQ(item->reason, kRemovedReason);
    EXPECT_EQ(item->rootID, scene.outer.id);
    EXPECT_EQ(scans.begun(), 1);
    EXPECT_FALSE(coordinator.busy());
}

// ---- persist

TEST_F(ItemActionsTest, PersistSavesARowChangeOnlyWhileTheStoredItemIsUnchanged) {
    const auto root = makeRoot(path("Eingang"), LibraryRootRole::inbox);
    store().saveRoot(root);
    auto shown = makeItem(LibraryItemState::review, root.id, std::nullopt, path("Eingang/a.pdf"));
    store().saveItem(shown);
    // These two are there for the count line at the end. Once the shown item is ignored, the ready
    // one makes up "1 zu prüfen" and the waiting one "1 warten".
    store().saveItem(makeItem(LibraryItemState::waiting, root.id, std::nullopt, path("Eingang/b.pdf")));
    store().saveItem(makeItem(LibraryItemState::ready, root.id, std::nullopt, path("Eingang/c.pdf")));
    reload();

    // Takes the item by value, so shown stays in review and can be stored again for the next case.
    auto ignoring = [](LibraryItem item) {
        item.state = LibraryItemState::ignored;
        item.ignoreReason = LibraryIgnoreReason::user;
        return item;
    };
    const char* kChanged = "Nicht gespeichert: Source changed since preview";

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const Case refusals[] = {
        {"restamped by a scan",
         [&] {
             auto restamped = shown;
             restamped.stamp = "9:9:9:9:9:9:9";
             store().saveItem(restamped);
         }},
        {"completed by a filing",
         [&] {
             auto completed = shown;
             completed.state = LibraryItemState::completed;
             store().saveItem(completed);
         }},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        // Undoes the previous case and then applies this one. The coordinator is not told of it,
        // so persist has to compare with the store at the time of saving.
        store().saveItem(shown);
        row.meanwhile();
        const auto before = stored(shown.id);
        EXPECT_FALSE(QCoro::waitFor(coordinator.persist(ignoring(shown))));
        EXPECT_EQ(coordinator.status(), kChanged);
        EXPECT_EQ(stored(shown.id)->state, before->state);
        EXPECT_FALSE(coordinator.busy());
    }

    // An item that the library does not know is refused with the same line as a changed one.
    EXPECT_FALSE(QCoro::waitFor(coordinator.persist(ignoring(makeItem(LibraryItemState::review)))));
    EXPECT_EQ(coordinator.status(), kChanged);

    // The last refusal left a completed item in the store, so the unchanged one has to be put back
    // before persist can succeed.
    store().saveItem(shown);
    EXPECT_TRUE(QCoro::waitFor(coordinator.persist(ignoring(shown))));
    EXPECT_EQ(stored(shown.id)->state, LibraryItemState::ignored);
    EXPECT_EQ(stored(shown.id)->ignoreReason, LibraryIgnoreReason::user);
    EXPECT_EQ(coordinator.status(),
              "1 zu pr\u00FCfen \u00B7 1 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    EXPECT_FALSE(coordinator.busy());

    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    // Saving this copy would bring back the review state; that the item is still ignored shows
    // that nothing was written.
    EXPECT_FALSE(QCoro::waitFor(coordinator.persist(shown)));
    EXPECT_EQ(stored(shown.id)->state, LibraryItemState::ignored);
    otherOperation.reset();
}

// ---- canModify

TEST_F(ItemActionsTest, OnlyFilesOfReadableFoldersThatAllowChangesMayBeChanged) {
    // The folders are handed to the coordinator directly and are not stored; the items below are
    // likewise built just for the question.
    auto inbox = makeRoot("/daten/Eingang", LibraryRootRole::inbox);
    inbox.allowsMutations = true;
    inbox.excludedPaths = {FileURL::fromPath("/daten/Eingang/Privat", true)};
    auto paused = makeRoot("/daten/Eingang/Pausiert", LibraryRootRole::inbox);
    paused.enabled = false;
    paused.allowsMutations = true;
    auto unchangeable = makeRoot("/daten/Scans", LibraryRootRole::inbox);
    // The three archives cover the two switches an archive needs: allowsMutations and
    // archivePlausibilityEnabled. Having either one alone is not enough, as the inventory archive
    // and the one without changes show.
    auto checkedArchive = makeRoot("/daten/Archiv", LibraryRootRole::archive);
    checkedArchive.allowsMutations = true;
    checkedArchive.archivePlausibilityEnabled = true;
    auto inventoryArchive = makeRoot("/daten/Bestand", LibraryRootRole::archive);
    inventoryArchive.allowsMutations = true;
    auto archiveWithoutChanges = makeRoot("/daten/Ablage", LibraryRootRole::archive);
    archiveWithoutChanges.archivePlausibilityEnabled = true;
    // Excludes a subfolder of another watched folder.
    auto excluding = makeRoot("/daten/Fremd", LibraryRootRole::inbox);
    excluding.excludedPaths = {FileURL::fromPath("/daten/Eingang/Ausgelagert", true)};
    access.setRoots({inbox, paused, unchangeable, checkedArchive, inventoryArchive, archiveWithoutChanges,
                     excluding});

    struct Case {
        const char* path;
        std::optional<UUID> rootID;
        bool modifiable;
    };
    // Exclusions compare whole path components: "Privat" covers itself and what is below it, but
    // not "Privatsache". They hold across folders, so "Ausgelagert" is refused although another
    // folder excludes it. A file without a folder may be changed, yet the same path is refused
    // once it names the inbox, since it does not lie inside that folder.
    const Case cases[] = {
        {"/daten/Eingang/a.pdf", inbox.id, true},
        {"/daten/Eingang/Unterordner/a.pdf", inbox.id, true},
        {"/daten/Eingang/Privat/a.pdf", inbox.id, false},
        {"/daten/Eingang/Privat", inbox.id, false},
        {"/daten/Eingang/Privatsache/a.pdf", inbox.id, true},
        {"/daten/Eingang/Ausgelagert/a.pdf", inbox.id, false},
        {"/daten/Eingang/Pausiert/a.pdf", paused.id, false},
        {"/daten/Scans/a.pdf", unchangeable.id, false},
        {"/daten/Archiv/a.pdf", checkedArchive.id, true},
        {"/daten/Bestand/a.pdf", inventoryArchive.id, false},
        {"/daten/Ablage/a.pdf", archiveWithoutChanges.id, false},
        {"/daten/Download/a.pdf", std::nullopt, true},
        {"/daten/Download/a.pdf", inbox.id, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(coordinator.canModify(makeItem(LibraryItemState::ready, row.rootID, std::nullopt, row.path)),
                  row.modifiable);
    }
}

// ---- undo

class UndoTest : public ItemActionsTest {
protected:
    // The base class is complete at this point, so path() can already be used to lay out the file
    // that renamed() moves.
    UndoTest() {
        std::filesystem::create_directories(path("Eingang"));
        support::testing::writeFile(path("Eingang/scan.pdf"), "%PDF-1.4 Rechnung\n");
    }

    // Renames Eingang/scan.pdf through the library's journal; the item of the
    // file is completed by that operation.
    LibraryItem renamed(const UUID& operation, const std::optional<std::string>& folder = std::nullopt,
                        const std::string& itemPath = "Eingang/scan.pdf") {
        file_renaming::RenameProposal proposal(FileURL::fromPath(path("Eingang/scan.pdf")), "Rechnung.pdf",
                                               true, "Vorschlag");
        // With a folder given, the file is moved there under its new name; otherwise it stays in
        // Eingang.
        if (folder) proposal.destinationDirectory = FileURL::fromPath(*folder, true);
        // The operation's id is written to the journal along with the rename. Undo later finds the
        // entries through the same id on the item.
        const auto results = file_renaming::RenameExecutor::apply({proposal}, &store().journal(), operation);
        EXPECT_TRUE(results.at(0).didSucceed()) << results.at(0).errorMessage.value_or("");
        // By default the item keeps the path from before the rename, although the file now has its
        // new name. A test that wants the item under the new name passes that path.
        auto item = makeItem(LibraryItemState::completed, std::nullopt, operation, path(itemPath));
        store().saveItem(item);
        reload();
        return item;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
};

TEST_F(UndoTest, AnItemThatIsNotCompletedByAnOperationIsLeftAlone) {
    const auto operation = UUID::random();
    const auto completed = renamed(operation);
    // Each of the two copies breaks one condition of undo: being completed, or having an
    // operation. The renamed file itself could be undone, so only the item holds it back.
    auto review = completed;
    review.state = LibraryItemState::review;
    auto withoutOperation = completed;
    withoutOperation.operationID.reset();
    access.setStatus("unver\u00E4ndert");
    for (const auto& item : {review, withoutOperation}) {
        QCoro::waitFor(coordinator.undo(item));
        EXPECT_EQ(coordinator.status(), "unver\u00E4ndert");
        EXPECT_TRUE(exists("Eingang/Rechnung.pdf"));
    }
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    // This item meets both conditions, so here the operation already running is what stops the
    // undo.
    QCoro::waitFor(coordinator.undo(completed));
    EXPECT_TRUE(exists("Eingang/Rechnung.pdf"));
    EXPECT_EQ(coordinator.status(), "unver\u00E4ndert");
    otherOperation.reset();
}

TEST_F(UndoTest, AnUndoneRenameSendsTheItemBackToReviewWithItsFileReread) {
    const auto item = renamed(UUID::random());
    QCoro::waitFor(coordinator.undo(item));

    EXPECT_EQ(coordinator.status(), "Vorgang r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_TRUE(exists("Eingang/scan.pdf"));
    EXPECT_FALSE(exists("Eingang/Rechnung.pdf"));
    const auto undone = stored(item.id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->state, LibraryItemState::review);
    // Without its operation the item cannot be undone a second time.
    EXPECT_FALSE(undone->operationID);
    EXPECT_EQ(undone->reason, "R\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen");
    // The file was moved back, so stamp and fingerprint must describe it as it lies on the disk
    // now and not as it was recorded earlier.
    EXPECT_EQ(undone->stamp, InboxInventory::current(FileURL::fromPath(path("Eingang/scan.pdf"))).stamp);
    ASSERT_TRUE(undone->fingerprint);
    EXPECT_EQ(undone->fingerprint->digest, support::testing::sha256sumOf(path("Eingang/scan.pdf")));
    EXPECT_FALSE(coordinator.busy());
}

TEST_F(UndoTest, AnItemRecordedUnderItsNewNameFollowsItsFileBack) {
    // Here the item names the path that the undo vacates. Unless its address moves along, it would
    // point to a file that no longer exists.
    const auto item = renamed(UUID::random(), std::nullopt, "Eingang/Rechnung.pdf");
    QCoro::waitFor(coordinator.undo(item));

    EXPECT_EQ(coordinator.status(), "Vorgang r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_TRUE(exists("Eingang/scan.pdf"));
    const auto undone = stored(item.id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->state, LibraryItemState::review);
    EXPECT_EQ(undone->sourceURL.path(), path("Eingang/scan.pdf"));
    ASSERT_TRUE(undone->fingerprint);
    EXPECT_EQ(undone->fingerprint->digest, support::testing::sha256sumOf(path("Eingang/scan.pdf")));
}

// The undo moved the file back and the journal holds it as undone; the
// reload after it fails (another item's record cannot be read): the line
// says what the undo did, then that the library could not be reloaded,
// never that the undo did not end.
TEST_F(UndoTest, ARenameUndoWhoseReloadFailsKeepsItsLine) {
    const auto operation = UUID::random();
    const auto item = renamed(operation);
    const auto unreadable = makeItem(LibraryItemState::ready, std::nullopt, std::nullopt, path("Eingang/andere.pdf"));
    // Saved after renamed() has reloaded, so the coordinator first meets this record in the reload
    // that follows the undo.
    store().saveItem(unreadable);
    // A lone brace is not valid JSON, so the record can no longer be read. The checks below
    // therefore use the files and the journal instead of the item list.
    refuse("UPDATE library_items SET payload = '{' WHERE id = '" + unreadable.id.text() + "';");

    QCoro::waitFor(coordinator.undo(item));
    EXPECT_EQ(coordinator.status(),
              "Vorgang r\u00FCckg\u00E4ngig gemacht. Die Bibliothek lie\u00DF sich danach nicht neu laden.");
    EXPECT_TRUE(exists("Eingang/scan.pdf"));
    EXPECT_FALSE(exists("Eingang/Rechnung.pdf"));
    EXPECT_EQ(store().journal().entries(operation).at(0).state, file_renaming::RenameJournalState::undone);
    EXPECT_FALSE(coordinator.busy());
}

TEST_F(UndoTest, ARenameWithNothingLeftToUndoSaysSoAndKeepsTheItemCompleted) {
    const auto item = renamed(UUID::random());
    // The copy has the same item id, so saving it replaces the stored item. The journal still
    // holds the rename, but under an operation that the item no longer names.
    auto orphan = item;
    orphan.operationID = UUID::random();  // no journal entries
    store().saveItem(orphan);
    QCoro::waitFor(coordinator.undo(orphan));
    EXPECT_EQ(coordinator.status(), "Kein r\u00FCckg\u00E4ngig machbarer Vorgang vorhanden.");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
    EXPECT_TRUE(exists("Eingang/Rechnung.pdf"));
}

TEST_F(UndoTest, ARenameIntoAFolderReachedThroughALinkIsNotUndone) {
    std::filesystem::create_directories(path("Ablage"));
    std::filesystem::create_directory_symlink(path("Ablage"), path("Verweis"));
    const auto operation = UUID::random();
    // The rename goes through the link, so the file ends up in Ablage while the destination was
    // given as Verweis.
    const auto item = renamed(operation, path("Verweis"));
    ASSERT_TRUE(exists("Ablage/Rechnung.pdf"));

    QCoro::waitFor(coordinator.undo(item));

    // The expected text is taken from the same error code, so the test does not depend on its
    // wording.
    const auto refusal = support::cocoaError(support::CocoaCode::fileReadNoPermission);
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig nicht abgeschlossen: " + refusal.description());
    EXPECT_TRUE(exists("Ablage/Rechnung.pdf"));
    EXPECT_FALSE(exists("Eingang/scan.pdf"));
    // The refusal comes before anything is moved: the entry still counts as completed, so the
    // journal agrees with where the file is.
    EXPECT_EQ(store().journal().entries(operation).at(0).state, file_renaming::RenameJournalState::completed);
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
    EXPECT_FALSE(coordinator.busy());
}

// The undo failed, but the library moved on meanwhile (here another
// window stored a new item): the window shows what the library now holds.
TEST_F(UndoTest, AFailedRenameUndoStillShowsTheLibraryAsItNowIs) {
    std::filesystem::create_directories(path("Ablage"));
    std::filesystem::create_directory_symlink(path("Ablage"), path("Verweis"));
    // The link makes the undo fail, as in the test before; what matters here is the reload after
    // the failure.
    const auto item = renamed(UUID::random(), path("Verweis"));
    const LibraryItem arrived = makeItem(LibraryItemState::ready, std::nullopt, std::nullopt, path("Eingang/neu.pdf"));
    store().saveItem(arrived);
    // The new item went to the store alone, so the coordinator must still show one; otherwise the
    // two at the end would prove nothing.
    ASSERT_EQ(coordinator.items().size(), 1u);

    QCoro::waitFor(coordinator.undo(item));

    // rfind with position 0 matches at the start of the line only, which leaves the reason after
    // the colon open.
    EXPECT_EQ(coordinator.status().rfind("R\u00FCckg\u00E4ngig nicht abgeschlossen: ", 0), 0u) << coordinator.status();
    EXPECT_EQ(coordinator.items().size(), 2u);
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
    EXPECT_FALSE(coordinator.busy());
}

// The system's own error text reaches the status line in German, whatever
// the process locale; without the German catalogue it is glibc's English.
TEST_F(UndoTest, ARenameTheFileSystemRefusesNamesTheSystemErrorInGerman) {
    // Replaces just the rename call and sets errno as a failing system call would; the other calls
    // keep their normal behaviour.
    struct RenameFailsWithEIO : support::SystemCalls {
        int renameNoReplace(const char*, const char*) const override {
            errno = EIO;
            return -1;
        }
    } failing;
    struct Case {
        const char* processLocale;
        bool germanCatalogue;
        const char* status;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", true, "Eingabe-/Ausgabefehler"},
        {"C.UTF-8", true, "Eingabe-/Ausgabefehler"},
        {"de_DE.UTF-8", false, "Input/output error"},
    };
    // One rename serves all three cases, because each undo fails and leaves the file and the item
    // as they were.
    const auto item = renamed(UUID::random());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.processLocale) + (c.germanCatalogue ? "" : ", without the German catalogue"));
        testing::ScopedProcessLocale locale(c.processLocale);
        std::optional<support::ScopedErrnoMessageLocale> withoutGerman;
        // Names a locale other than German for the error texts, which stages a system where the
        // German catalogue is not installed.
        if (!c.germanCatalogue) withoutGerman.emplace("xx_XX.UTF-8");
        {
            // Limited to the undo, so the real system calls are back before the results are
            // checked.
            support::ScopedSystemCalls scope(failing);
            QCoro::waitFor(coordinator.undo(item));
        }
        // The system's text stands alone, without the prefix that the refusal for a linked folder
        // carries.
        EXPECT_EQ(coordinator.status(), c.status);
        EXPECT_TRUE(exists("Eingang/Rechnung.pdf"));
        EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
    }
}

TEST_F(UndoTest, AFilingOperationIsUndoneByTheFilingWorkflowAndTheRenameJournalIsLeftAlone) {
    // A rename and a filing under one identifier: only the filing is undone.
    const auto operation = UUID::random();
    // The file makes two moves: first from scan.pdf to Rechnung.pdf in Eingang, then on to Ablage.
    // Undo must take back the second and stop there.
    auto item = renamed(operation);
    std::filesystem::create_directories(path("Ablage"));
    // The filing journal writes to the same library, so the coordinator finds both records under
    // the one operation.
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store()));
    const auto filed = filer.execute(document_filing::FilingPlan(
        operation, FileURL::fromPath(path("Eingang/Rechnung.pdf")),
        {FileURL::fromPath(path("Ablage/Rechnung.pdf"))}, std::nullopt));
    ASSERT_EQ(filed.state, document_filing::FilingOperationState::completed) << filed.failure.value_or("");
    ASSERT_TRUE(exists("Ablage/Rechnung.pdf"));

    QCoro::waitFor(coordinator.undo(item));

    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_FALSE(exists("Ablage/Rechnung.pdf"));
    EXPECT_TRUE(exists("Eingang/Rechnung.pdf"));
    EXPECT_FALSE(exists("Eingang/scan.pdf"));
    // The rename still counts as completed, which fits the file having gone back to Rechnung.pdf
    // and not to scan.pdf.
    EXPECT_EQ(store().journal().entries(operation).at(0).state, file_renaming::RenameJournalState::completed);
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
