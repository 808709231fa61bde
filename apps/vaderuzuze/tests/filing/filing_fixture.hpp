#pragma once
// Filing from the inbox on a real library, real folders and real PDFs: an
// inbox folder that allows changes, two destination folders, and the
// system's temporary folder pointed at a folder of the test, so that a
// working folder left behind shows.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_working_folder.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "scan_pass_fixture.hpp"
#include "support_testing/files.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze::testing {

class FilingTest : public ::testing::Test {
protected:
    FilingTest()
        : inbox(library.folder / "Eingang"),
          folderA(library.folder / "Ablage A"),
          folderB(library.folder / "Ablage B"),
          temporary(library.folder / "tmp") {
        for (const auto& folder : {inbox, folderA, folderB, temporary}) std::filesystem::create_directories(folder);
        if (const char* previous = std::getenv("TMPDIR")) previousTemporary = previous;
        ::setenv("TMPDIR", temporary.c_str(), 1);
        root = makeRoot(inbox, LibraryRootRole::inbox);
        root.allowsMutations = true;
        library.store->saveRoot(root);
    }
    ~FilingTest() override {
        stopAndSettle(coordinator);
        if (previousTemporary)
            ::setenv("TMPDIR", previousTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    static support::FileURL folderURL(const std::string& path) { return support::FileURL::fromPath(path, true); }

    // A PDF in the inbox, stored as a ready item read from it (as the scan
    // stores a file that arrived while the folder was watched).
    LibraryItem storeItem(const std::string& name, const std::string& bytes = invoicePDF(),
                          LibraryItemState state = LibraryItemState::ready) {
        const std::string path = inbox + "/" + name;
        support::testing::writeFile(path, bytes);
        const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(path));
        LibraryItem item(support::UUID::random(), root.id, observed.url, observed.stamp,
                         file_renaming::RenameFingerprint::capture(observed.url), name, std::nullopt,
                         "Rechnung", state);
        item.presentAtObservationStart = false;
        library.store->saveItem(item);
        reload();
        return item;
    }

    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }

    bool file(const LibraryItem& item, const std::string& name, const std::vector<std::string>& folders,
              bool retainSource, bool compression = false, bool automatic = false) {
        std::vector<support::FileURL> destinations;
        for (const auto& folder : folders) destinations.push_back(folderURL(folder));
        auto filing = coordinator.file(item, name, destinations, retainSource, compression, automatic);
        return QCoro::waitFor(filing);
    }

    std::optional<LibraryItem> stored(const support::UUID& id) {
        for (auto& item : library.store->items())
            if (item.id == id) return item;
        return std::nullopt;
    }

    // Every working folder the filings of this test left in the temporary folder.
    std::vector<std::string> leftWorkingFolders() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(FilingWorkingFolder::kNamePrefix, 0) == 0) left.push_back(name);
        }
        return left;
    }

    std::string filingError(const support::UUID& id) const {
        const auto found = coordinator.filingErrors().find(id);
        return found == coordinator.filingErrors().end() ? "" : found->second;
    }

    TemporaryLibrary library;
    std::string inbox, folderA, folderB, temporary;
    std::optional<std::string> previousTemporary;
    LibraryRoot root = makeRoot("/", LibraryRootRole::inbox);
    InboxCoordinator coordinator{library.store, std::vector<support::FileURL>{}, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
};

}  // namespace vaderuzuze::testing
