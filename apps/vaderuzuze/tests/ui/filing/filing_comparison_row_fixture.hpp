/*
 * Builds comparison rows on top of the roots screen's coordinator and library, so a test can act
 * on a widget and read the result back from the store. A test first stores an item, which writes a
 * PDF, observes it, saves it and reloads, then hands that item to a new row. The row gets its
 * folder panel, desktop and target check at the moment it is made, so a script for the check has
 * to be set before that. Rows stay owned by the fixture, and lookups by object name reach their
 * buttons and labels.
 */
#pragma once
// Comparison rows over a real coordinator and a real library: an inbox
// folder that allows changes, real PDFs in it stored as the scan stores
// them, destination folders on disk, and the folder panel and the desktop
// answering from a script.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "desktop_services_recorder.hpp"
#include "document_library/library_item.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "roots_screen_fixture.hpp"
#include "support_testing/files.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/actions/row_menu.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::testing {

class FilingComparisonRowTest : public RootsScreenTest {
protected:
    using LibraryItem = document_library::LibraryItem;
    using LibraryItemState = document_library::LibraryItemState;
    using LibraryFilingProposal = document_library::LibraryFilingProposal;

    // The rows were built over the coordinator of the base class, so they are destroyed here,
    // while it still exists.
    ~FilingComparisonRowTest() override { rows.clear(); }

    static std::string invoice(const std::string& variant) {
        return document_workflow::testing::PDFWriter()
            .textLines({"Hetzner Online GmbH", "Rechnung Nr. " + variant, "Rechnungsdatum: 05.03.2024"})
            .data();
    }

    // A folder on disk (not watched).
    support::FileURL folder(const std::string& name) {
        std::filesystem::create_directories(disk / name);
        return support::FileURL::fromPath(disk / name, true);
    }

    // A PDF written into the folder and stored as a ready item read from it.
    LibraryItem storeItem(const std::string& fileName, std::optional<LibraryFilingProposal> proposal,
                          const std::optional<LibraryRoot>& root = std::nullopt,
                          const std::string& bytes = {}) {
        const LibraryRoot& holder = root ? *root : inbox;
        const std::string path = holder.url.path() + "/" + fileName;
        // Without given bytes the file name serves as the invoice number, so a.pdf and b.pdf
        // differ in content as well as in name.
        support::testing::writeFile(path, bytes.empty() ? invoice(fileName) : bytes);
        // The file is observed after it was written, so the stamp and fingerprint stored below
        // describe the bytes on disk.
        const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(path));
        LibraryItem item(support::UUID::random(), holder.id, observed.url, observed.stamp,
                         file_renaming::RenameFingerprint::capture(observed.url), fileName, std::nullopt,
                         "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: Hetzner", LibraryItemState::ready);
        item.filingProposal = std::move(proposal);
        library.store->saveItem(item);
        reload();
        return item;
    }

    std::optional<LibraryItem> storedItem(const support::UUID& id) const {
        // Reads from the store, not from a row or the coordinator, so a test sees what was really
        // saved. An unknown id gives nullopt.
        for (auto& item : library.store->items())
            if (item.id == id) return item;
        return std::nullopt;
    }

    ui::FilingComparisonRowServices services() {
        ui::FilingComparisonRowServices given;
        given.chooseFolder = panel.chooser();
        given.desktop = desktop;
        // An unset checkTarget leaves the default of the services in place, so such rows check
        // real folders.
        if (checkTarget) given.checkTarget = checkTarget;
        return given;
    }

    ui::FilingComparisonRow& makeRow(const LibraryItem& item) {
        rows.push_back(std::make_unique<ui::FilingComparisonRow>(coordinator, item, [this] { ++edits; },
                                                                 services()));
        rows.back()->resize(1000, 400);
        return *rows.back();
    }

    // The row after its first target check.
    ui::FilingComparisonRow& checkedRow(const LibraryItem& item) {
        ui::FilingComparisonRow& row = makeRow(item);
        // A new row starts with its check running, so events must run until it ends. EXPECT is
        // used because ASSERT cannot leave a function that returns a reference.
        EXPECT_TRUE(runEventsUntil([&row] { return !row.checkingTarget(); }, std::chrono::seconds(10)));
        return row;
    }

    static QPushButton* button(const QWidget& row, const char* name) {
        return row.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QLabel* label(const QWidget& row, const char* name) {
        return row.findChild<QLabel*>(QString::fromLatin1(name));
    }
    static QToolButton* menuButton(const QWidget& row) {
        return row.findChild<QToolButton*>(QStringLiteral("moreActions"));
    }
    static std::string text(const QLabel* shown) { return shown->text().toStdString(); }
    static bool isOrange(const QLabel* shown) {
        return shown->palette().color(shown->foregroundRole()) == ui::orangeColor();
    }
    static bool isSecondary(const QLabel* shown) {
        return shown->foregroundRole() == QPalette::PlaceholderText;
    }

    // Changes are allowed here, so moving is possible from this folder. Tests of a protected
    // source watch a second folder without this setting.
    LibraryRoot inbox =
        watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
    std::shared_ptr<DesktopServicesRecorder> desktop = std::make_shared<DesktopServicesRecorder>();
    ui::TargetCheck checkTarget;
    int edits = 0;
    std::vector<std::unique_ptr<ui::FilingComparisonRow>> rows;
};

}  // namespace vaderuzuze::testing
