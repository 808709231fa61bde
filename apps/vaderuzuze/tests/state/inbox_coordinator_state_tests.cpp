/*
 * Drives the coordinator directly, writing state through InboxCoordinatorTesting and the public
 * calls, then reads it back through the accessors while QSignalSpy objects count the signals. The
 * state tests cover which writes notify, how signals are forwarded, what the constructor defaults
 * to, and how items and completions are counted. The reload tests fill a temporary library first
 * and await the reload, so that what was saved can be compared with what was published. Spies
 * start at zero when they are made, so their place in a test decides which changes they count.
 * Completions already seen are kept in the application settings and outlive a coordinator, which
 * is why the fixture clears them around each of its tests.
 */
#include <QMetaMethod>
#include <QMetaObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support_testing/files.hpp"
#include "coordinator_records.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "reload_outcome.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;
using testing::makeItem;
using testing::makeRoot;

const QString kSeenKey = QString::fromLatin1(InboxCoordinator::kSeenCompletionsKey);

// The seen set is read from the settings when a coordinator is built, so a set left by one test
// would change the unseen counts of the next. The base constructor runs before the test body,
// hence before its coordinators exist; the destructor removes what the body stored, also after a
// failed assertion.
class InboxCoordinatorStateTest : public ::testing::Test {
protected:
    InboxCoordinatorStateTest() { appSettings().remove(kSeenKey); }
    ~InboxCoordinatorStateTest() override { appSettings().remove(kSeenKey); }
};

// Two equal writes in a row show the rule of each property. Status text and folders signal a
// change when the value differs from the one held, while the item list signals on every write
// without such a comparison.
TEST_F(InboxCoordinatorStateTest, WholeValueWritesNotifyOnlyOnChangeListsAndInPlaceChangesAlways) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    QSignalSpy status(&coordinator, &InboxCoordinator::statusChanged);
    QSignalSpy written(&coordinator, &InboxCoordinator::statusWritten);
    // The counter belongs to the coordinator and may already have moved during construction,
    // unlike a spy, which starts at zero. The check below therefore uses the difference from this
    // value.
    const std::uint64_t writesBefore = coordinator.statusWrites();
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy waiting(&coordinator, &InboxCoordinator::waitingCountChanged);
    QSignalSpy roots(&coordinator, &InboxCoordinator::rootsChanged);
    QSignalSpy actionable(&coordinator, &InboxCoordinator::actionableCountChanged);
    QSignalSpy pending(&coordinator, &InboxCoordinator::pendingDecisionsChanged);

    access.setStatus("3 zu pr\u00FCfen");
    access.setStatus("3 zu pr\u00FCfen");
    // The second, equal write adds nothing here. The next pair of equal writes brings one more
    // change, so the count goes 1, then 2, while four writes were made.
    EXPECT_EQ(status.count(), 1);
    // A screen writes its own outcome line the same way.
    coordinator.setStatus("Kopie nicht best\u00E4tigt");
    coordinator.setStatus("Kopie nicht best\u00E4tigt");
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(coordinator.status(), "Kopie nicht best\u00E4tigt");
    // Each write is told apart, the same words again included.
    EXPECT_EQ(written.count(), 4);
    EXPECT_EQ(coordinator.statusWrites() - writesBefore, 4u);

    auto list = std::vector{makeItem(LibraryItemState::waiting)};
    access.setItems(list);
    access.setItems(list);
    // An equal list still counts as a write: two calls give two signals for the list and two for
    // each count derived from it.
    EXPECT_EQ(items.count(), 2);
    EXPECT_EQ(waiting.count(), 2);
    EXPECT_EQ(actionable.count(), 2);

    auto folders = std::vector{makeRoot("/home/nutzer/Archiv", LibraryRootRole::archive)};
    access.setRoots(folders);
    access.setRoots(folders);
    // The second list equals the first and is dropped. The one accepted write also raises the
    // actionable signal, which goes from 2 to 3.
    EXPECT_EQ(roots.count(), 1);
    EXPECT_EQ(actionable.count(), 3);  // counts that read roots follow them

    // No decision is pending, so the slot is taken within the call itself: the signal is counted
    // and decisionOwner() holds a value without running the event loop. The id is random and not
    // kept here, so the release takes it from the owner.
    auto decision = coordinator.waitForDecisionSlot(UUID::random());
    EXPECT_EQ(pending.count(), 1);
    coordinator.releaseDecisionSlot(*coordinator.decisionOwner());
}

// The screens listen to the coordinator: every signal of the published
// state, including any added later, reaches them as the coordinator's signal
// of the same name, once, and no other coordinator signal with it.
TEST_F(InboxCoordinatorStateTest, EverySignalOfThePublishedStateIsForwardedAsTheCoordinatorsOwn) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    const QMetaObject& published = PublishedState::staticMetaObject;
    const QMetaObject& own = InboxCoordinator::staticMetaObject;

    std::vector<QByteArray> forwarded;
    // Starting at methodOffset() leaves out what is inherited from QObject, such as destroyed(),
    // which is not part of the published state. The methods from there on can also be slots or
    // invokables, hence the type check.
    for (int index = published.methodOffset(); index < published.methodCount(); ++index) {
        const QMetaMethod signal = published.method(index);
        if (signal.methodType() == QMetaMethod::Signal) forwarded.push_back(signal.methodSignature());
    }
    // Without a fixed number an empty list would let the loop below pass with nothing checked. A
    // signal added to PublishedState has to be counted here too.
    ASSERT_EQ(forwarded.size(), 17u);  // the archive-hint count and the status line's every write joined the fifteen

    for (const QByteArray& signature : forwarded) {
        SCOPED_TRACE(signature.toStdString());
        // The lookup goes by the full signature, parameters included, and gives -1 when there is
        // none. The assertion ends the test before such an index is used to make a spy.
        const int ownIndex = own.indexOfSignal(signature.constData());
        ASSERT_GE(ownIndex, 0) << "the coordinator has no signal of this name";
        // New spies in each round, one for every forwarded signal, so all counts start at zero and
        // a signal wrongly wired to a second one shows up as a 1 where 0 is expected.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const QByteArray& other : forwarded)
            spies.push_back(std::make_unique<QSignalSpy>(&coordinator, own.method(own.indexOfSignal(other.constData()))));

        const QMetaMethod signal = published.method(published.indexOfSignal(signature.constData()));
        // The signal is raised on the state object itself, not on the coordinator, so a count on
        // the coordinator proves the forwarding. The direct call makes the counts readable at
        // once. No arguments are passed, so a signal with parameters would fail this assertion.
        ASSERT_TRUE(signal.invoke(&access.state(), Qt::DirectConnection));
        for (std::size_t i = 0; i < forwarded.size(); ++i)
            EXPECT_EQ(spies[i]->count(), forwarded[i] == signature ? 1 : 0) << forwarded[i].toStdString();
    }
}

TEST_F(InboxCoordinatorStateTest, AFolderlessCoordinatorUsesTheApplicationsNamespaceAndTheHomeDocuments) {
    support::testing::TemporaryFolder home;
    const QByteArray previousHome = qgetenv("HOME");
    // HOME points to the temporary folder just while the coordinator is built. The roots are
    // checked after it is restored and must still name that folder, so they have to be fixed at
    // construction and not worked out when asked for.
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    InboxCoordinator coordinator;
    qputenv("HOME", previousHome);

    EXPECT_EQ(coordinator.compressionNamespace(), "Vaderuzuze-PDFCompression-v1");
    EXPECT_EQ(coordinator.archiveDiscoveryRoots(),
              (std::vector<FileURL>{FileURL::fromPath(home / "Documents", true),
                                    FileURL::fromPath(home / "Google Drive/Documents", true),
                                    FileURL::fromPath(home / "My Drive/Documents", true)}));
    EXPECT_EQ(coordinator.status(), "Eingangsordner ausw\u00E4hlen, um die lokale \u00DCberwachung zu starten.");
    EXPECT_FALSE(coordinator.busy());
    EXPECT_EQ(coordinator.store(), nullptr);
    EXPECT_FALSE(coordinator.isWatching());
    EXPECT_TRUE(coordinator.baselineToken()->active);

    // An empty list is a choice of its own: it means search nowhere, while leaving the argument
    // out gives the three folders above.
    InboxCoordinator withGivenRoots(nullptr, std::vector<FileURL>{});
    EXPECT_TRUE(withGivenRoots.archiveDiscoveryRoots().empty());
}

TEST_F(InboxCoordinatorStateTest, CoordinatorsOfTestsHaveNamespacesOfTheirOwnAndSearchNothing) {
    testing::TemporaryLibrary library, otherLibrary;
    InboxCoordinator first(library.store, std::nullopt, library.compressionNamespace);
    InboxCoordinator second(library.store, std::nullopt, otherLibrary.compressionNamespace);
    const std::string prefix = "Vaderuzuze-Test-";
    // Comparing the first prefix.size() characters is a starts-with check. It has to hold before
    // substr() cuts the id off behind the prefix.
    ASSERT_EQ(first.compressionNamespace().compare(0, prefix.size(), prefix), 0);
    const std::string id = first.compressionNamespace().substr(prefix.size());
    ASSERT_TRUE(UUID::parse(id));
    // Parsing may accept other spellings of an id, so the text is compared with the parsed id
    // written out again. That pins the canonical form, and the next check pins upper case.
    EXPECT_EQ(id, UUID::parse(id)->text());
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
    EXPECT_NE(first.compressionNamespace(), second.compressionNamespace());
    // Here nullopt gives no roots at all, so a test run with a namespace of its own does not look
    // through the Documents folders of the machine.
    EXPECT_TRUE(first.archiveDiscoveryRoots().empty());
    EXPECT_EQ(first.store(), library.store);
    // Handed no namespace, a coordinator around a given store uses the
    // application's own.
    EXPECT_EQ(InboxCoordinator(library.store).compressionNamespace(), "Vaderuzuze-PDFCompression-v1");

    const std::vector<FileURL> given{FileURL::fromPath("/srv/Belege", true)};
    EXPECT_EQ(InboxCoordinator(library.store, given).archiveDiscoveryRoots(), given);
}

TEST(ReloadTest, PublishesTheLibraryUnlessWatchingWasPausedMeanwhile) {
    testing::TemporaryLibrary library;
    auto inbox = makeRoot(library.folder / "Eingang", LibraryRootRole::inbox);
    library.store->saveRoot(inbox);
    library.store->saveItem(makeItem(LibraryItemState::ready, inbox.id, std::nullopt, library.folder / "Eingang/a.pdf"));
    InboxCoordinator coordinator(library.store);
    InboxCoordinatorTesting access(coordinator);
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);

    // The reload is bound to the generation current at its start. Advancing it before the task is
    // awaited makes the two differ by the time the result could be published, so the result is
    // dropped without a signal.
    auto stale = coordinator.reload(coordinator.scanGeneration());
    access.advanceGeneration();
    QCoro::waitFor(stale);
    EXPECT_TRUE(coordinator.items().empty());
    EXPECT_EQ(items.count(), 0);

    // With nullopt the reload is bound to no generation and publishes whatever the library holds,
    // even though the generation has moved on.
    QCoro::waitFor(coordinator.reload(std::nullopt));
    EXPECT_EQ(coordinator.roots(), std::vector{inbox});
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.actionableCount(), 1);
}

// Of a published list or of a vector of items.
template <typename Items>
std::vector<UUID> idsOf(const Items& items) {
    // Order and duplicates are kept, so comparing two results also compares the order of the
    // lists. Other fields are not compared.
    std::vector<UUID> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

TEST(ReloadTest, WithoutAStoreItReturnsAtOnceAndTheListsKeepTheirValues) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    // The lists are filled by hand before the spies are made. A reload that emptied or rewrote
    // them would show both in the values and in the signal counts.
    const auto roots = std::vector{makeRoot("/home/nutzer/Eingang", LibraryRootRole::inbox)};
    const auto items = std::vector{makeItem(LibraryItemState::waiting)};
    access.setRoots(roots);
    access.setItems(items);
    QSignalSpy rootsSignals(&coordinator, &InboxCoordinator::rootsChanged);
    QSignalSpy itemsSignals(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy profilesSignals(&coordinator, &InboxCoordinator::profilesChanged);

    auto reload = coordinator.reload(std::nullopt);
    // The task is finished before the event loop has run, so with no store nothing is handed to a
    // worker or awaited.
    EXPECT_TRUE(reload.isReady());
    EXPECT_FALSE(testing::reloadError(coordinator));
    EXPECT_EQ(coordinator.roots(), roots);
    EXPECT_EQ(idsOf(coordinator.items()), idsOf(items));
    EXPECT_EQ(rootsSignals.count() + itemsSignals.count() + profilesSignals.count(), 0);
    EXPECT_EQ(coordinator.status(), "Eingangsordner ausw\u00E4hlen, um die lokale \u00DCberwachung zu starten.");
}

// An item whose filing failed: the reload's recovery writes it waiting
// with the failed sentence.
struct FailedFiling {
    // Builds the failure from real steps instead of writing a failed state by hand: plan the
    // filing, change the source, execute, then save an item that points to the failed operation.
    // The order matters, since a plan made after the change would match the file.
    explicit FailedFiling(testing::TemporaryLibrary& library) {
        support::createDirectories(library.folder / "Eingang");
        support::createDirectories(library.folder / "Archiv");
        const std::string source = library.folder / "Eingang/Rechnung.pdf";
        support::testing::writeFile(source, "%PDF-1.4 Rechnung");
        document_filing::FilingPlan plan(UUID::random(), FileURL::fromPath(source),
                                         {FileURL::fromPath(library.folder / "Archiv/Rechnung.pdf")}, std::nullopt);
        // The plan was made from the earlier content. Other bytes at the same path make the
        // execution refuse the filing and end as failed.
        support::testing::writeFile(source, "%PDF-1.4 changed after planning");
        // The journal writes to the library's own store, so the failed operation is on record
        // where a coordinator on the same store can find it.
        document_filing::DocumentFiler filer(
            std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
        EXPECT_EQ(filer.execute(plan).state, document_filing::FilingOperationState::failed);
        // The plan's id as operation id ties the item to the failed operation. The item still
        // carries the interim reason, as if the program had ended in mid-filing; finding
        // failedSentence in its place later shows that a reload repaired it.
        item = makeItem(LibraryItemState::waiting, std::nullopt, plan.id(), source);
        item.reason = "Ablage wird ausgef\u00FChrt";
        library.store->saveItem(item);
    }
    // Initialised before the constructor body runs, so this first value is just a placeholder that
    // the body replaces with the item for the planned source.
    document_library::LibraryItem item = makeItem(LibraryItemState::waiting);
    const std::string failedSentence =
        "Die Ablage ist fehlgeschlagen. Bitte Quelle und Ziel pr\u00FCfen und den Vorgang im Ablageverlauf abgleichen.";
};

TEST(ReloadTest, AReloadLeftBehindByStopPublishesNothingWhileItsRepairsStayInTheLibrary) {
    testing::TemporaryLibrary library;
    const FailedFiling filing(library);
    InboxCoordinator coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace);
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);

    auto stale = coordinator.reload(coordinator.scanGeneration());
    // Stopping comes after the reload has taken its generation and before it is awaited, so the
    // reload finishes for a watch that has ended. Its database repairs and its publishing are
    // separate: the first are kept, the second is skipped.
    coordinator.stop();
    QCoro::waitFor(stale);
    EXPECT_TRUE(coordinator.items().empty());
    EXPECT_EQ(items.count(), 0);
    // Read straight from the table, since the coordinator has published nothing to look at. The
    // payload is stored as a blob and is cast to text for json_extract; the result has columns
    // parted by a bar and a newline after each row.
    EXPECT_EQ(library.sql("SELECT state, json_extract(CAST(payload AS TEXT), '$.reason') FROM library_items"),
              "waiting|" + filing.failedSentence + "\n");

    EXPECT_FALSE(testing::reloadError(coordinator));
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.items()[0].reason, filing.failedSentence);
    // One signal in total: it belongs to this second reload, which shows that the one left behind
    // added none, not even late.
    EXPECT_EQ(items.count(), 1);
}

TEST(ReloadTest, AnItemThatNoLongerDecodesFailsTheReloadAndNothingIsPublished) {
    testing::TemporaryLibrary library;
    const FailedFiling filing(library);
    InboxCoordinator coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace);
    // A first good reload publishes the repaired item, so the failing reload below has a non-empty
    // list that it could wrongly clear or replace.
    EXPECT_FALSE(testing::reloadError(coordinator));
    const auto publishedBefore = idsOf(coordinator.items());
    library.store->saveItem(makeItem(LibraryItemState::ready, std::nullopt, std::nullopt, library.folder / "b.pdf"));
    // Cuts the JSON of this one row off after its first key. The row itself and its source_path
    // column stay, so the reload still finds the item and fails while decoding it.
    library.sql("UPDATE library_items SET payload = CAST('{\"id\":' AS BLOB) WHERE source_path = '" +
                library.folder / "b.pdf" + "'");
    QSignalSpy rootsSignals(&coordinator, &InboxCoordinator::rootsChanged);
    QSignalSpy itemsSignals(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy profilesSignals(&coordinator, &InboxCoordinator::profilesChanged);
    QSignalSpy copiesSignals(&coordinator, &InboxCoordinator::exactCopiesChanged);

    const auto error = testing::reloadError(coordinator);
    ASSERT_TRUE(error);
    // An exception_ptr has to be rethrown to look at its type. An exception that is no
    // support::Error is not caught here and fails the test.
    try {
        std::rethrow_exception(error);
    } catch (const support::Error& decoding) {
        EXPECT_TRUE(support::isCocoa(decoding, support::CocoaCode::coderReadCorrupt))
            << decoding.domain() << " " << decoding.code() << " " << decoding.description();
    }
    EXPECT_EQ(idsOf(coordinator.items()), publishedBefore);
    // Counts cannot be negative, so a sum of 0 means that each of the four is 0. Everything is
    // decoded before anything is published; otherwise the folders could be new while the items are
    // old.
    EXPECT_EQ(rootsSignals.count() + itemsSignals.count() + profilesSignals.count() + copiesSignals.count(), 0);
}

// The new list shares the unchanged items with the one it replaces; the
// changed item is published with its new value, every signal as before,
// and the replaced list still holds what it held.
TEST(ReloadTest, AReloadAfterOneChangePublishesItAndSharesOnlyTheUnchangedItems) {
    testing::TemporaryLibrary library;
    auto inbox = makeRoot(library.folder / "Eingang", LibraryRootRole::inbox);
    library.store->saveRoot(inbox);
    const auto kept = makeItem(LibraryItemState::ready, inbox.id, std::nullopt, library.folder / "Eingang/a.pdf");
    auto changed = makeItem(LibraryItemState::ready, inbox.id, std::nullopt, library.folder / "Eingang/b.pdf");
    library.store->saveItem(kept);
    library.store->saveItem(changed);
    InboxCoordinator coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace);
    ASSERT_FALSE(testing::reloadError(coordinator));
    // Holding the shared list keeps it alive after the coordinator has replaced it, so old and new
    // can be compared entry by entry.
    const auto before = coordinator.sharedItems();
    ASSERT_EQ(idsOf(*before), (std::vector{kept.id, changed.id}));
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy actionable(&coordinator, &InboxCoordinator::actionableCountChanged);
    QSignalSpy waiting(&coordinator, &InboxCoordinator::waitingCountChanged);

    changed.state = LibraryItemState::waiting;
    changed.reason = "Quelle im aktuellen Scan nicht verf\u00FCgbar";
    library.store->saveItem(changed);
    ASSERT_FALSE(testing::reloadError(coordinator));

    const auto published = coordinator.sharedItems();
    const auto& after = *published;
    ASSERT_EQ(idsOf(after), (std::vector{kept.id, changed.id}));
    EXPECT_EQ(after[1].state, LibraryItemState::waiting);
    EXPECT_EQ(after[1].reason, changed.reason);
    // Traced: the kept item is ready and gives the one actionable item; the changed one went from
    // ready to waiting, leaves that count and becomes the one waiting.
    EXPECT_EQ(coordinator.actionableCount(), 1);
    EXPECT_EQ(coordinator.waitingCount(), 1);
    // These compare pointers, not values. The same object at index 0 means the unchanged item was
    // reused; a different one at index 1 means the change was put into a new object instead of the
    // one the old list still reads.
    EXPECT_EQ(after.shared(0), before->shared(0));
    EXPECT_NE(after.shared(1), before->shared(1));
    EXPECT_EQ((*before)[1].state, LibraryItemState::ready);
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(actionable.count(), 1);
    EXPECT_EQ(waiting.count(), 1);

    // Nothing changed: the same list again, with the same signals.
    ASSERT_FALSE(testing::reloadError(coordinator));
    // Pointer equality again: with nothing changed the whole list object is reused. The signals
    // still come, so listeners cannot take one as proof that the list differs.
    EXPECT_EQ(coordinator.sharedItems(), published);
    EXPECT_EQ(items.count(), 2);
    EXPECT_EQ(waiting.count(), 2);
}

TEST(ReloadTest, FoldersAreSignalledOnlyWhenTheyChangedTheOtherListsOnEveryReload) {
    testing::TemporaryLibrary library;
    auto inbox = makeRoot(library.folder / "Eingang", LibraryRootRole::inbox);
    library.store->saveRoot(inbox);
    InboxCoordinator coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace);
    QSignalSpy roots(&coordinator, &InboxCoordinator::rootsChanged);
    QSignalSpy items(&coordinator, &InboxCoordinator::itemsChanged);
    QSignalSpy profiles(&coordinator, &InboxCoordinator::profilesChanged);
    QSignalSpy copies(&coordinator, &InboxCoordinator::exactCopiesChanged);

    for (int reload = 0; reload < 3; ++reload) EXPECT_FALSE(testing::reloadError(coordinator));
    // Of three reloads the first takes the folders from none to one and signals; the other two
    // find an equal list. Items, profiles and copies signal once per reload, which gives 3 each
    // although nothing was saved in between.
    EXPECT_EQ(roots.count(), 1);
    EXPECT_EQ(items.count(), 3);
    EXPECT_EQ(profiles.count(), 3);
    EXPECT_EQ(copies.count(), 3);

    // Switching the flag is enough to make the folder list differ: the path, role and id stay the
    // same, yet the count rises from 1 to 2.
    inbox.enabled = false;
    library.store->saveRoot(inbox);
    EXPECT_FALSE(testing::reloadError(coordinator));
    EXPECT_EQ(roots.count(), 2);
    EXPECT_EQ(coordinator.roots(), std::vector{inbox});
}

TEST_F(InboxCoordinatorStateTest, ArchiveReviewItemsCountNowhereAndUnknownFoldersStayActionable) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    auto archive = makeRoot("/home/nutzer/Archiv", LibraryRootRole::archive);
    auto inbox = makeRoot("/home/nutzer/Eingang", LibraryRootRole::inbox);
    access.setRoots({inbox, archive});

    auto archiveReview = makeItem(LibraryItemState::review, archive.id);
    auto archiveWaiting = makeItem(LibraryItemState::waiting, archive.id);
    auto inboxReady = makeItem(LibraryItemState::ready, inbox.id);
    auto unknownFolder = makeItem(LibraryItemState::review, UUID::random());
    auto noFolder = makeItem(LibraryItemState::ready);
    auto ignored = makeItem(LibraryItemState::ignored, inbox.id);
    auto completed = makeItem(LibraryItemState::completed, inbox.id);
    // Traced by item: inboxReady, unknownFolder and noFolder make 3 actionable; archiveWaiting
    // makes 1 waiting, since its state is not review; completed makes 1 completed. The archive's
    // review item and the ignored one are in none of the three counts.
    access.setItems({archiveReview, archiveWaiting, inboxReady, unknownFolder, noFolder, ignored, completed});

    EXPECT_TRUE(coordinator.isArchiveReview(archiveReview));
    EXPECT_FALSE(coordinator.isArchiveReview(archiveWaiting));
    // An archive review needs a known folder with the archive role. An id that matches no folder
    // does not qualify, so the item stays visible as actionable instead of dropping out of the
    // counts.
    EXPECT_FALSE(coordinator.isArchiveReview(unknownFolder));
    EXPECT_EQ(coordinator.actionableCount(), 3);
    EXPECT_EQ(coordinator.waitingCount(), 1);
    EXPECT_EQ(coordinator.completedCount(), 1);

    // The folder turns into an inbox: its review item becomes actionable.
    archive.role = LibraryRootRole::inbox;
    // Made after the first lists were set, so the single signal belongs to the change of role. The
    // items are not written again: the count goes from 3 to 4 because it is worked out from the
    // folders too.
    QSignalSpy actionable(&coordinator, &InboxCoordinator::actionableCountChanged);
    access.setRoots({inbox, archive});
    EXPECT_EQ(actionable.count(), 1);
    EXPECT_EQ(coordinator.actionableCount(), 4);
}

TEST_F(InboxCoordinatorStateTest, CompletionsAreKeyedByOperationFirstAndAcknowledgedForGood) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    const UUID operation = UUID::random();
    auto filed = makeItem(LibraryItemState::completed, std::nullopt, operation);
    auto renamedByHand = makeItem(LibraryItemState::completed);
    // The ready item is there to show that it is not counted: the two completed ones give 2
    // unseen.
    access.setItems({filed, renamedByHand, makeItem(LibraryItemState::ready)});

    EXPECT_EQ(InboxCoordinator::completionKey(filed), operation.text());
    // Without an operation id the item's own id serves as the key, so a completion with no filing
    // behind it can be acknowledged as well.
    EXPECT_EQ(InboxCoordinator::completionKey(renamedByHand), renamedByHand.id.text());
    EXPECT_EQ(operation.text(), QString::fromStdString(operation.text()).toUpper().toStdString());
    EXPECT_EQ(coordinator.unseenCompletedCount(), 2);

    QSignalSpy seen(&coordinator, &InboxCoordinator::seenCompletionsChanged);
    QSignalSpy unseen(&coordinator, &InboxCoordinator::unseenCompletedCountChanged);
    coordinator.acknowledgeCompletions();
    // One signal for each key added, not one for the call: two completions give two.
    EXPECT_EQ(seen.count(), 2);
    EXPECT_EQ(unseen.count(), 2);
    EXPECT_EQ(coordinator.unseenCompletedCount(), 0);
    EXPECT_EQ(coordinator.seenCompletions(),
              (std::set<std::string>{operation.text(), renamedByHand.id.text()}));

    // Filed again under a new operation: unseen until acknowledged again.
    filed.operationID = UUID::random();
    access.setItems({filed, renamedByHand});
    EXPECT_EQ(coordinator.unseenCompletedCount(), 1);

    // A second coordinator stands in for a restart: it shares no memory with the first, so equal
    // sets mean that the acknowledged keys went through the settings.
    InboxCoordinator afterRestart;
    EXPECT_EQ(afterRestart.seenCompletions(), coordinator.seenCompletions());
}

TEST_F(InboxCoordinatorStateTest, OneSeenKeySurvivesARestartAndOtherStoredValuesReadAsNone) {
    {
        InboxCoordinator coordinator;
        InboxCoordinatorTesting access(coordinator);
        access.setItems({makeItem(LibraryItemState::completed)});
        coordinator.acknowledgeCompletions();
        ASSERT_EQ(coordinator.seenCompletions().size(), 1u);
        // A set of one is tried by itself because settings kept as text can hand a one-entry list
        // back as a plain string, which has to read as one key and not as none.
        EXPECT_EQ(InboxCoordinator().seenCompletions(), coordinator.seenCompletions());
    }

    // A value of another type must not stop the construction: a map and raw bytes both read as an
    // empty set, so completions would show as unseen again.
    appSettings().setValue(kSeenKey, QVariantMap{{"a", 1}});
    EXPECT_TRUE(InboxCoordinator().seenCompletions().empty());
    appSettings().setValue(kSeenKey, QByteArray("\x01\x02", 2));
    EXPECT_TRUE(InboxCoordinator().seenCompletions().empty());
    // Stored order and repeats do not matter: B, A, B becomes the set of A and B.
    appSettings().setValue(kSeenKey, QStringList{"B", "A", "B"});
    EXPECT_EQ(InboxCoordinator().seenCompletions(), (std::set<std::string>{"A", "B"}));
}

TEST_F(InboxCoordinatorStateTest, AcknowledgingWritesTheWholeSetOnEveryCall) {
    // Stored before the coordinator is built, so this is the set it holds in memory. What is
    // written to the settings afterwards does not reach it.
    appSettings().setValue(kSeenKey, QStringList{"ALT"});
    InboxCoordinator coordinator;
    // Another writer changes the stored array; nothing is completed here.
    appSettings().setValue(kSeenKey, QStringList{"FREMD", "ANDERS"});
    QSignalSpy seen(&coordinator, &InboxCoordinator::seenCompletionsChanged);
    // No item is completed, so no key is added and no signal comes, yet the held set is written
    // all the same. It replaces the stored value and does not merge with it: FREMD and ANDERS are
    // gone, ALT is back.
    coordinator.acknowledgeCompletions();
    EXPECT_EQ(seen.count(), 0);
    EXPECT_EQ(appSettings().value(kSeenKey).toStringList(), QStringList{"ALT"});
}

TEST(RootOrderTest, InboxesFirstByPriorityThenDeeperPathsThenPathText) {
    using document_library::LibraryRoot;
    // Both directions are listed because a sort needs a strict order: when one folder comes first
    // the reverse must be false, and for equal folders both must be false.
    struct Case {
        LibraryRoot lhs;
        LibraryRoot rhs;
        bool lhsFirst;
        bool rhsFirst;
    };
    // Each case lets one rule decide. Priority -1 goes before 0 although the other path is longer.
    // With equal priority, "/Users/a/Inbox/Scans" with 20 characters goes before its parent with
    // 14, so a nested folder comes ahead of the one around it. With equal length the text decides
    // by character code, which puts "B" before "a".
    const std::vector<Case> cases = {
        {makeRoot("/a", LibraryRootRole::inbox, 1), makeRoot("/a/b/c", LibraryRootRole::archive), true, false},
        {makeRoot("/x", LibraryRootRole::inbox, -1), makeRoot("/x/long/path", LibraryRootRole::inbox, 0), true, false},
        {makeRoot("/Users/a/Inbox/Scans", LibraryRootRole::inbox), makeRoot("/Users/a/Inbox", LibraryRootRole::inbox), true, false},
        {makeRoot("/x/a", LibraryRootRole::inbox), makeRoot("/x/b", LibraryRootRole::inbox), true, false},
        {makeRoot("/x/a", LibraryRootRole::inbox), makeRoot("/x/a", LibraryRootRole::inbox), false, false},
        // Archive folders: the priority does not count.
        {makeRoot("/archiv/tief", LibraryRootRole::archive, 1), makeRoot("/archiv", LibraryRootRole::archive, -1), true, false},
        // Length in characters, not bytes: equal here, so the text decides.
        {makeRoot("/x/ab", LibraryRootRole::inbox), makeRoot("/x/\xC3\x84" "b", LibraryRootRole::inbox), true, false},
        {makeRoot("/x/B", LibraryRootRole::inbox), makeRoot("/x/a", LibraryRootRole::inbox), true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(InboxCoordinator::rootOrder(cases[i].lhs, cases[i].rhs), cases[i].lhsFirst) << "case " << i;
        EXPECT_EQ(InboxCoordinator::rootOrder(cases[i].rhs, cases[i].lhs), cases[i].rhsFirst) << "case " << i;
    }

    auto archive = makeRoot("/a", LibraryRootRole::archive);
    auto low = makeRoot("/home/nutzer/Niedrig", LibraryRootRole::inbox, 1);
    auto high = makeRoot("/home/nutzer/Hoch", LibraryRootRole::inbox, -1);
    std::vector<LibraryRoot> folders{archive, low, high};
    // The input starts with the archive and has the inboxes in the wrong order, so each has to
    // move. The lower number comes first: -1, then 1, then the archive, although its path is the
    // shortest.
    std::stable_sort(folders.begin(), folders.end(), InboxCoordinator::rootOrder);
    EXPECT_EQ(folders, (std::vector<LibraryRoot>{high, low, archive}));
}

}  // namespace
}  // namespace vaderuzuze
