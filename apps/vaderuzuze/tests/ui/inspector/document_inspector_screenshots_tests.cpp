// The inspector photographed over the main window, at its default size and
// at its smallest: a scanned invoice with the group open after a copy was
// prepared by the test's engine, and a photo document after the
// application's own engine (the real one, with the real Ghostscript)
// prepared its copy. The pictures are for a person's eye; the test fails
// when a text is cut off or two overlap.
#include <QDir>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "document_inspector_fixture.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRootRole;

// Photographs the inspector sheet over the inbox window at two window sizes, once after a scripted
// engine and once after the real one prepared a copy. Both tests put a real PDF at the path of a
// stored item, open the sheet, expand its group, start the prepare and wait until the model is no
// longer busy. photographOver then takes the pictures, and the sheet is closed before the next
// size, because shownSheet() finds it by its type alone. The fixture keeps temporary files in the
// test's own folder by moving TMPDIR there.
class DocumentInspectorScreenshots : public testing::InboxWindowTest {
protected:
    DocumentInspectorScreenshots() {
        std::filesystem::create_directories(disk / "tmp");
        // Copied into a string, since setenv may invalidate the pointer getenv returned. An empty
        // optional means the variable was not set.
        if (const char* previous = std::getenv("TMPDIR")) previousTemporary = previous;
        ::setenv("TMPDIR", (disk / "tmp").c_str(), 1);
    }
    ~DocumentInspectorScreenshots() override {
        // A variable that was not set before is removed again, which differs from leaving it set
        // to an empty value.
        if (previousTemporary)
            ::setenv("TMPDIR", previousTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A one-page invoice as a scanner leaves it, in the inbox folder.
    LibraryItem scannedInvoice() {
        inbox = watch("Eingang", LibraryRootRole::inbox);
        LibraryItem item = storeItem("Scan Stadtwerke 2024-03.pdf", LibraryItemState::ready, inbox);
        // storeItem saved a record and no file, so the page is written to the item's path here.
        document_workflow::testing::PDFWriter()
            .scannedPage({"Stadtwerke Musterstadt GmbH", "Rechnung Nr. 2024-0315", "Datum: 15.03.2024",
                          "Strom Grundpreis 12,40 EUR", "Arbeitspreis 231 kWh 78,54 EUR", "Summe 90,94 EUR"})
            .writeTo(item.sourceURL.path());
        // Size and digest are read from the finished file, so this has to follow the writing. The
        // fingerprint is set on the returned item and not saved back to the store.
        item.fingerprint = file_renaming::RenameFingerprint{
            static_cast<std::int64_t>(std::filesystem::file_size(item.sourceURL.path())),
            support::testing::sha256sumOf(item.sourceURL.path()), "1:2"};
        return item;
    }

    ui::DocumentInspector* shownSheet() { return window.findChild<ui::DocumentInspector*>(); }

    void photographOver(ui::DocumentInspector& sheet, const char* name, QSize size) {
        // Waits for the preview to finish, or the picture could show it still loading. A timeout
        // leaves this helper only; the calling test goes on with its next size.
        ASSERT_TRUE(testing::runEventsUntil([&sheet] {
            auto* preview = sheet.findChild<ui::PDFPreview*>();
            return preview && !preview->working();
        }, std::chrono::seconds(20)));
        // `size` is the window's size, not the sheet's: the sheet has to fit into it.
        EXPECT_LE(sheet.width(), size.width()) << "the sheet fits the window";
        EXPECT_LE(sheet.height(), size.height());
        const QString file = QStringLiteral("%1-%2x%3.png").arg(QLatin1String(name)).arg(size.width()).arg(size.height());
        // The sheet is taken at its own size, while the file name carries the window's:
        // "inspector-prepared-940x620.png" is the sheet as it appears over the small window.
        const testing::Photograph taken = testing::photograph(sheet, sheet.size(), file);
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
        testing::keepSheetOver(window, sheet,
                               QStringLiteral("%1-window-%2x%3.png").arg(QLatin1String(name)).arg(size.width()).arg(size.height()));
    }

    std::optional<std::string> previousTemporary;
};

TEST_F(DocumentInspectorScreenshots, ACopyPreparedByAnEngineWithTheGroupOpen) {
    const LibraryItem item = scannedInvoice();
    auto script = std::make_shared<testing::EngineScript>();
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        ui::WorkspaceServices services;
        services.makeProcessor = [script](const std::string& space) {
            return std::make_unique<testing::ScriptedProcessor>(script, space, std::this_thread::get_id());
        };
        services.desktop = desktop;
        // A new model for each size, so the second sheet does not start with the copy prepared for
        // the first. The script is shared by both.
        auto model = std::make_shared<ui::WorkspaceModel>(std::nullopt, ui::WorkspaceModel::JournalWriter{}, services);
        model->setDocuments({document_workflow::DocumentRecord{item.sourceURL, item.fingerprint->byteCount,
                                                               item.fingerprint->digest, std::nullopt, 0}});
        model->setSelection(item.sourceURL);
        model->selectionChanged();
        window.setInspector(model);
        window.setShowInspector(true);
        ui::DocumentInspector* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        // Expanded before the prepare, so that the picture includes the group's controls.
        sheet->findChild<ui::DisclosureSection*>()->setExpanded(true);
        model->prepare();
        // The model also stops being busy when a prepare fails, so the copy is checked separately
        // and the status printed as the reason.
        ASSERT_TRUE(testing::runEventsUntil([&model] { return !model->busy(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(model->prepared()) << model->status().toStdString();
        photographOver(*sheet, "inspector-prepared", size);
        window.setShowInspector(false);
        // Lets a deferred deletion of the sheet run. Otherwise shownSheet() could find the old
        // sheet in the next round.
        testing::drainPostedEvents();
    }
}

// XDG_CACHE_HOME pointed at a folder while it lives.
class CacheHome {
public:
    // Remembers the value found, or that there was none, so that the destructor can restore either
    // case.
    explicit CacheHome(const std::string& folder) {
        if (const char* previous = std::getenv("XDG_CACHE_HOME")) previous_ = previous;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome() {
        if (previous_)
            ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    // A copy would restore the variable a second time, possibly while the original is still in
    // use.
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    std::optional<std::string> previous_;
};

// The application's own seam, as the window sets it up: "Komprimierung
// prüfen" runs the real engine on the photo document and ends with a
// checked, smaller copy whose stored digest is that of the prepared file,
// ready to be saved.
TEST_F(DocumentInspectorScreenshots, TheApplicationsOwnEnginePreparesAPhotoDocument) {
    // The engine's private root lands in the test's own folder.
    std::filesystem::create_directories(disk / "cache");
    // Set before the inspector opens and kept to the end of the test, so it covers both rounds of
    // the loop.
    const CacheHome cache(disk / "cache");
    inbox = watch("Eingang", LibraryRootRole::inbox);
    LibraryItem item = storeItem("Fotos Ferienwohnung.pdf", LibraryItemState::ready, inbox);
    // The command passes through a shell and the file name holds a space, so both paths are
    // quoted.
    const std::string made = "python3 " + support::testing::shellQuoted(PHOTO_PDF_SCRIPT) + " " +
                             support::testing::shellQuoted(item.sourceURL.path()) + " 20";
    ASSERT_EQ(std::system(made.c_str()), 0) << made;
    // Taken before the engine runs; the last line of the test compares it again to show that the
    // source was left unchanged.
    const std::string sourceDigest = support::testing::sha256sumOf(item.sourceURL.path());
    const auto sourceSize = static_cast<std::int64_t>(std::filesystem::file_size(item.sourceURL.path()));
    item.fingerprint = file_renaming::RenameFingerprint{sourceSize, sourceDigest, "1:2"};

    ui::InboxViewTesting view(window);
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        window.show();
        view.openInspector(item);
        ui::DocumentInspector* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<ui::DisclosureSection*>()->setExpanded(true);
        auto* save = sheet->findChild<QPushButton*>(QStringLiteral("save"));
        // Holds in the second round too: a newly opened sheet starts without a prepared copy.
        EXPECT_FALSE(save->isEnabled());
        sheet->findChild<QPushButton*>(QStringLiteral("prepare"))->click();
        const auto model = window.inspector();
        // Five minutes, against thirty seconds for the scripted engine, because real compression
        // runs here.
        ASSERT_TRUE(testing::runEventsUntil([&model] { return !model->busy(); }, std::chrono::seconds(300)));
        ASSERT_TRUE(model->prepared()) << model->status().toStdString();
        const media_compression::CompressedPDF& result = *model->prepared();
        // An engine may also hand back the original as its result. This test needs a real copy,
        // hence this check and the smaller size.
        EXPECT_FALSE(result.keptOriginal());
        EXPECT_LT(result.sizeBytes(), sourceSize);
        EXPECT_EQ(model->status(), QStringLiteral("Gepr\u00FCfte Kopie: ") + ui::WorkspaceModel::fileSizeText(result.sizeBytes()) +
                                       QStringLiteral(". Vorschau oben zeigt das Original."));
        ASSERT_TRUE(model->preparedDigest());
        // Hashed again from the file on disk, so a digest that belongs to other bytes would show.
        EXPECT_EQ(*model->preparedDigest(), support::testing::sha256sumOf(result.fileURL().path()));
        EXPECT_TRUE(save->isEnabled());
        photographOver(*sheet, "inspector-own-engine", size);
        window.setShowInspector(false);
        testing::drainPostedEvents();
    }
    EXPECT_EQ(support::testing::sha256sumOf(item.sourceURL.path()), sourceDigest);
}

}  // namespace
}  // namespace vaderuzuze
