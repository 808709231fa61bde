#pragma once
// Scan passes over real folders, real PDFs and a real library. Each pass is
// driven with an explicit clock reading: T is a whole second taken when the
// test starts, files get modification times relative to it (utimensat), and
// settling is tested by passes at T, T + 2.1 ... without sleeping.
#include <QCoroTask>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze::testing {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

inline const std::string kWaitingReason = "Wartet auf vollst\u00E4ndige, unver\u00E4nderte Datei";
inline const std::string kInvoiceName = "2024-03-05 - Hetzner.pdf";
inline const std::string kInvoiceReason =
    "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: Hetzner \u00B7 Vor \u00DCbernahme pr\u00FCfen";

inline std::string statusLine(int actionable, int waiting) {
    return std::to_string(actionable) + " zu pr\u00FCfen \u00B7 " + std::to_string(waiting) +
           " warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil";
}

// A one-page invoice whose whole text is in its text layer and whose name
// suggestion needs no review. `variant` makes the bytes differ.
inline std::string invoicePDF(const std::string& variant = "R0012345") {
    return document_workflow::testing::PDFWriter()
        .textLines({"Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen", "Rechnung Nr. " + variant,
                    "Rechnungsdatum: 05.03.2024", "Dedicated Server AX41, Maerz 2024, Betrag 39,00 EUR"})
        .data();
}

inline void setModificationTime(const std::string& path, support::Date time) {
    const double unix = time.unixTime();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(unix));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((unix - std::floor(unix)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ScanPassTest : public ::testing::Test {
protected:
    ScanPassTest()
        : T{std::floor(support::Date::now().secondsSinceReferenceDate)},
          coordinator(library.store, std::vector<support::FileURL>{}, library.compressionNamespace),
          access(coordinator) {}

    std::string path(const std::string& relative) const { return files / relative; }
    support::FileURL url(const std::string& relative) const { return support::FileURL::fromPath(path(relative)); }

    // A watched folder, stored; its baseline is not yet recorded.
    LibraryRoot addFolder(const std::string& relative, LibraryRootRole role = LibraryRootRole::inbox,
                          std::int64_t priority = 0,
                          const std::function<void(LibraryRoot&)>& adjust = {}) {
        std::filesystem::create_directories(path(relative));
        LibraryRoot root = makeRoot(path(relative), role, priority);
        if (adjust) adjust(root);
        library.store->saveRoot(root);
        return root;
    }

    // A file written now and dated `modifiedOffset` seconds from T.
    void writePDF(const std::string& relative, double modifiedOffset, const std::string& bytes = invoicePDF()) {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        support::testing::writeFile(path(relative), bytes);
        setModificationTime(path(relative), T.addingSeconds(modifiedOffset));
    }

    void pass(double offset, bool includeArchives = true) {
        auto task = coordinator.refresh(T.addingSeconds(offset), includeArchives);
        QCoro::waitFor(task);
        ASSERT_FALSE(coordinator.busy());
        ASSERT_FALSE(coordinator.isScanning());
    }

    std::vector<LibraryItem> storedItems() const { return library.store->items(); }

    std::optional<LibraryItem> storedItem(const std::string& relative) const {
        const auto wanted = url(relative);
        for (auto& item : library.store->items())
            if (item.sourceURL == wanted) return item;
        return std::nullopt;
    }

    LibraryItem requireItem(const std::string& relative) const {
        auto item = storedItem(relative);
        if (!item) throw std::runtime_error("no item for " + relative);
        return *item;
    }

    std::optional<LibraryRoot> storedRoot(const support::UUID& id) const {
        for (auto& root : library.store->roots())
            if (root.id == id) return root;
        return std::nullopt;
    }

    std::string note(const LibraryRoot& root) const {
        const auto found = coordinator.rootNotes().find(root.id);
        return found == coordinator.rootNotes().end() ? std::string() : found->second;
    }

    // Runs fn on the main thread while a worker step waits for it, as a
    // user action or stop() would run between two suspensions of the pass.
    void onMainThread(const std::function<void()>& fn) {
        QMetaObject::invokeMethod(&coordinator, fn, Qt::BlockingQueuedConnection);
    }

    TemporaryLibrary library;
    support::testing::TemporaryFolder files;
    const support::Date T;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
};

}  // namespace vaderuzuze::testing
