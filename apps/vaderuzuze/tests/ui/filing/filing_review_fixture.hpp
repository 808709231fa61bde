#pragma once
// The filing review sheet over the main window, a real coordinator and a
// real library: real PDFs in a watched inbox folder that allows changes,
// stored as the scan stores them, destination folders on disk, and the
// folder panel and the desktop answering from a script.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "inbox_window_fixture.hpp"
#include "support_testing/files.hpp"
#include "ui/widgets/disclosure_section.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::testing {

class FilingReviewTest : public InboxWindowTest {
protected:
    using LibraryFilingProposal = document_library::LibraryFilingProposal;

    void SetUp() override {
        inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
        window.resize(1280, 800);
        window.show();
    }

    void TearDown() override {
        if (QDialog* open = sheet()) open->reject();
        finishOperations();
    }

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

    // A real PDF in the folder (the inbox unless given) stored as a ready
    // item read from it, then reloaded.
    LibraryItem storeReady(const std::string& fileName, std::optional<LibraryFilingProposal> proposal = std::nullopt,
                           const std::optional<LibraryRoot>& root = std::nullopt) {
        const LibraryRoot& holder = root ? *root : *inbox;
        const std::string path = holder.url.path() + "/" + fileName;
        support::testing::writeFile(path, invoice(fileName));
        const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(path));
        LibraryItem item(support::UUID::random(), holder.id, observed.url, observed.stamp,
                         file_renaming::RenameFingerprint::capture(observed.url), "2024-03-05 - Hetzner.pdf",
                         std::nullopt, "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: Hetzner",
                         LibraryItemState::ready);
        item.filingProposal = std::move(proposal);
        library.store->saveItem(item);
        reload();
        return item;
    }

    std::optional<LibraryItem> storedItem(const support::UUID& id) const {
        for (auto& item : library.store->items())
            if (item.id == id) return item;
        return std::nullopt;
    }

    // The sheet the window shows for the item.
    ui::FilingReviewSheet* open(const LibraryItem& item) {
        window.setEditing(item);
        ui::FilingReviewSheet* shown = sheet();
        EXPECT_NE(shown, nullptr);
        return shown;
    }

    ui::FilingReviewSheet* sheet() const {
        for (auto* each : window.findChildren<ui::FilingReviewSheet*>())
            if (each->isVisible()) return each;
        return nullptr;
    }

    // Chooses the folder through the panel, as a click on the step's button.
    void choose(ui::FilingReviewSheet& shown, const support::FileURL& chosen) {
        panel.answer(chosen);
        button(shown, "chooseFolder")->click();
        drainPostedEvents();
    }

    static QPushButton* button(const QWidget& shown, const char* name) {
        return shown.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QLabel* label(const QWidget& shown, const char* name) {
        return shown.findChild<QLabel*>(QString::fromLatin1(name));
    }
    static QCheckBox* toggle(const QWidget& shown, const char* name) {
        return shown.findChild<QCheckBox*>(QString::fromLatin1(name));
    }
    static QLineEdit* nameField(const QWidget& shown) { return shown.findChild<QLineEdit*>(QStringLiteral("name")); }
    static ui::DisclosureSection* advanced(const QWidget& shown) {
        return shown.findChild<ui::DisclosureSection*>(QStringLiteral("advancedSection"));
    }
    // The visible labels of that name, top to bottom.
    static std::vector<std::string> texts(const QWidget& shown, const char* name) {
        std::vector<std::string> found;
        for (QLabel* each : shown.findChildren<QLabel*>(QString::fromLatin1(name)))
            if (each->isVisibleTo(&shown)) found.push_back(each->text().toStdString());
        return found;
    }
    static bool shows(const QWidget& shown, const char* name) {
        QLabel* found = label(shown, name);
        return found && found->isVisibleTo(&shown);
    }
    static bool isOrange(const QLabel* shown) {
        return shown->palette().color(shown->foregroundRole()) == ui::orangeColor();
    }
};

}  // namespace vaderuzuze::testing
