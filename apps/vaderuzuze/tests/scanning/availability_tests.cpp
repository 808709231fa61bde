/*
 * Tests which library items go back to waiting when a folder scan no longer finds their files. The
 * fixture stores four watched folders, and each test writes real files with matching items,
 * deletes files, and then loads the coordinator from the same store. Marking takes a folder, the
 * set of URLs its inventory found and the scan generation, and the tests read the outcome from the
 * store rather than from the coordinator. Items are saved and files deleted before load(), so the
 * coordinator starts from records whose files are already gone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;
using support::testing::writeFile;
namespace fs = std::filesystem;

const char* const kUnavailableReason = "Quelle im aktuellen Scan nicht verf\u00FCgbar \u00B7 erneut pr\u00FCfen";

class AvailabilityTest : public ::testing::Test {
protected:
    AvailabilityTest()
        : coordinator(library.store, std::nullopt, library.compressionNamespace), access(coordinator),
          outer(watch("Eingang", LibraryRootRole::inbox)),
          nested(watch("Eingang/Verschachtelt", LibraryRootRole::inbox)),
          archive(watch("Archiv", LibraryRootRole::archive)),
          checkedArchive(watch("Gepr\u00FCft", LibraryRootRole::archive, true)) {}

    // Creates the folder on disk and stores its root. It runs from the constructor's initialiser
    // list, so the library has to be built by then.
    LibraryRoot watch(const std::string& name, LibraryRootRole role, bool plausibility = false) {
        fs::create_directories(library.folder / name);
        LibraryRoot root = testing::makeRoot(library.folder / name, role);
        root.archivePlausibilityEnabled = plausibility;
        // The exclusion is set before the save, so the stored root and the returned copy agree.
        if (name == "Eingang") root.excludedPaths.push_back(FileURL::fromPath(library.folder / "Eingang/Privat", true));
        library.store->saveRoot(root);
        return root;
    }

    // An item read from a real file, stored as the scan stores it.
    void item(const std::string& name, const LibraryRoot& root, LibraryItemState state,
              bool withOperation = false) {
        // The stamp and the fingerprint are read from the file, so it must exist here; tests
        // delete it afterwards. With withOperation the item gets a random operation ID for which
        // no operation is stored.
        const std::string path = library.folder / name;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, "%PDF-1.4 " + name);
        const FileURL url = FileURL::fromPath(path);
        library.store->saveItem(LibraryItem(UUID::random(), root.id, url, InboxInventory::current(url).stamp,
                                            RenameFingerprint::capture(url), "2024-03-05 - GitHub.pdf",
                                            std::nullopt, "Rechnungsdatum: 2024-03-05", state,
                                            withOperation ? std::optional(UUID::random()) : std::nullopt));
    }

    void load() { QCoro::waitFor(coordinator.reload(std::nullopt)); }

    // Takes the inventory a scan would take and hands over the URLs it found. Passing the current
    // generation keeps the marking from counting as outdated.
    void markAfterScanOf(const LibraryRoot& root) {
        const InboxInventoryResult inventory = InboxInventory::scan(root.url, root.excludedPaths);
        ASSERT_TRUE(inventory.complete);
        std::set<FileURL> found;
        for (const auto& file : inventory.files) found.insert(file.url);
        QCoro::waitFor(coordinator.markUnavailable(root, found, coordinator.scanGeneration()));
    }

    // Keys are paths relative to the library folder. With a folder "/tmp/x" of 6 characters,
    // substr(7) also drops the slash and leaves "Eingang/a.pdf".
    std::map<std::string, LibraryItem> stored() {
        std::map<std::string, LibraryItem> items;
        for (auto& item : library.store->items())
            items.emplace(item.sourceURL.path().substr(library.folder.path().size() + 1), item);
        return items;
    }

    // Declared first, because the coordinator and the watch() calls further down are initialised
    // from it.
    testing::TemporaryLibrary library;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    LibraryRoot outer, nested, archive, checkedArchive;
};

TEST_F(AvailabilityTest, OnlyReadableReadyAndReviewItemsOfTheScannedFolderWhoseFileIsGoneGoBackToWaiting) {
    item("Eingang/bereit.pdf", outer, LibraryItemState::ready);
    item("Eingang/pruefen.pdf", outer, LibraryItemState::review);
    item("Eingang/da.pdf", outer, LibraryItemState::ready);
    item("Eingang/wartet.pdf", outer, LibraryItemState::waiting);
    item("Eingang/ignoriert.pdf", outer, LibraryItemState::ignored);
    item("Eingang/abgelegt.pdf", outer, LibraryItemState::completed, true);
    item("Eingang/in-ablage.pdf", outer, LibraryItemState::ready, true);
    item("Eingang/Privat/geheim.pdf", outer, LibraryItemState::ready);
    item("Eingang/Verschachtelt/innen.pdf", nested, LibraryItemState::ready);
    item("Archiv/alt.pdf", archive, LibraryItemState::review);
    item("Gepr\u00FCft/alt.pdf", checkedArchive, LibraryItemState::review);
    // The snapshot comes before the deletions. After them only da.pdf still exists, so for the
    // other untouched items a present file cannot be the reason.
    const auto before = stored();
    for (const auto& [name, item] : before)
        if (name != "Eingang/da.pdf") fs::remove(item.sourceURL.path());
    load();

    // The archive without plausibility checks is marked too, yet its review item must stay as it
    // is.
    markAfterScanOf(outer);
    markAfterScanOf(archive);
    auto after = stored();
    // The other items of the outer folder drop out one by one: da.pdf is found, three have another
    // state, in-ablage.pdf carries an operation, and geheim.pdf lies in the excluded folder.
    const std::set<std::string> marked = {"Eingang/bereit.pdf", "Eingang/pruefen.pdf"};
    for (const auto& [name, item] : before) {
        SCOPED_TRACE(name);
        if (marked.count(name) == 0) {
            EXPECT_EQ(after.at(name).toJson(), item.toJson());
            continue;
        }
        // Built from the snapshot, so the JSON comparison also proves that the stamp, the
        // suggested name and the remaining fields survive the marking.
        LibraryItem expected = item;
        expected.state = LibraryItemState::waiting;
        expected.fingerprint.reset();
        expected.reason = kUnavailableReason;
        EXPECT_EQ(after.at(name).toJson(), expected.toJson());
    }

    // The nested folder and the archive with plausibility checks answer for
    // their own files.
    markAfterScanOf(nested);
    markAfterScanOf(checkedArchive);
    after = stored();
    for (const char* name : {"Eingang/Verschachtelt/innen.pdf", "Gepr\u00FCft/alt.pdf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(after.at(name).state, LibraryItemState::waiting);
        EXPECT_EQ(after.at(name).reason, kUnavailableReason);
        EXPECT_FALSE(after.at(name).fingerprint.has_value());
    }
    EXPECT_EQ(after.at("Eingang/Privat/geheim.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(after.at("Archiv/alt.pdf").state, LibraryItemState::review);
}

TEST_F(AvailabilityTest, APauseEndsTheMarkingQuietlyAtTheNextItem) {
    item("Eingang/a.pdf", outer, LibraryItemState::ready);
    item("Eingang/b.pdf", outer, LibraryItemState::ready);
    for (const auto& [name, item] : stored()) fs::remove(item.sourceURL.path());
    load();

    // The task runs up to its first save before the call returns; the
    // pause comes while that save is on the worker.
    auto marking = coordinator.markUnavailable(outer, {}, coordinator.scanGeneration());
    // The generation passed above is now outdated, which the marking notices after its first save.
    // The empty set of found files made both items candidates.
    access.advanceGeneration();
    EXPECT_NO_THROW(QCoro::waitFor(marking));

    const auto after = stored();
    // The save already under way is kept, while the second item is never reached.
    EXPECT_EQ(after.at("Eingang/a.pdf").state, LibraryItemState::waiting);
    EXPECT_EQ(after.at("Eingang/b.pdf").state, LibraryItemState::ready);
}

}  // namespace
}  // namespace vaderuzuze
