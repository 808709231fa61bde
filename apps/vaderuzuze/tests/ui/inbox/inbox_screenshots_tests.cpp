// The inbox window photographed at its default and at its smallest size,
// over a realistic library and over an empty one. The pictures are for a
// person's eye; the test fails when a text is cut off or two overlap.
#include <QDragEnterEvent>
#include <QIcon>
#include <QMimeData>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "ui/inbox/inbox_detail_pane.hpp"
#include "ui/widgets/symbols.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Fills the fixture's library, or leaves it empty, brings the window into one particular state and
// hands it to photographAt, which takes a picture at two sizes and turns each reported layout
// fault into a test failure. The realistic library has to be saved, reloaded and settled before a
// test changes the category, search or drag state. Faults don't end a test, so one run shows the
// faults of both sizes.
class InboxScreenshots : public testing::InboxWindowTest {
protected:
    // Three invoices wait for a decision, each with the folder the archive
    // suggests; one more is being filed; the rest is waiting, done,
    // ignored or an archive hint.
    void storeRealisticLibrary() {
        // The table's entries hold pointers to these three roots, so they must stay in scope until
        // the loop below has run.
        const LibraryRoot downloads = watch("Downloads", LibraryRootRole::inbox);
        const LibraryRoot scans = watch("Scans", LibraryRootRole::inbox);
        const LibraryRoot archive = watch("Dokumente/Rechnungen", LibraryRootRole::archive);
        // The folder is really created on disk, as it is the destination in every filing proposal
        // below.
        const support::FileURL filed = folderURL("Dokumente/Rechnungen/2024");
        std::filesystem::create_directories(filed.path());
        struct Entry {
            const char* file;
            LibraryItemState state;
            const LibraryRoot* root;
            const char* proposed;
            const char* reason;
            // Defaults to false, so just the one row that is being filed has to spell it out.
            bool operation = false;
        };
        // The mix matches the status text set further down. Four ready or review entries lie in
        // inbox folders, and two are waiting. The two ready or review entries under the archive
        // root are hints and aren't counted.
        const std::vector<Entry> entries{
            {"Rechnung_2024-0312.pdf", LibraryItemState::ready, &downloads, "2024-03-12 - Hetzner.pdf",
             "Rechnungsdatum: 2024-03-12 \u00B7 Aussteller: Hetzner"},
            {"invoice-88231.pdf", LibraryItemState::review, &downloads, "2024-02-28 - Adobe.pdf",
             "Aussteller unsicher \u00B7 bitte pr\u00FCfen"},
            {"RE-4471.PDF", LibraryItemState::ready, &downloads, "2024-03-01 - Telekom.pdf",
             "Rechnungsdatum: 2024-03-01 \u00B7 Aussteller: Telekom"},
            {"scan0001.pdf", LibraryItemState::waiting, &scans, "scan0001.pdf",
             "Nicht gelesen: Die Datei enth\u00E4lt keinen Text"},
            {"scan0002.pdf", LibraryItemState::waiting, &scans, "scan0002.pdf", "Datei wird noch geschrieben"},
            {"Stadtwerke Abschlag.pdf", LibraryItemState::completed, &downloads, "2024-01-15 - Stadtwerke.pdf",
             "Abgelegt in Dokumente/Rechnungen/2024"},
            {"Gutschrift 2024-02.pdf", LibraryItemState::completed, &scans, "2024-02-03 - Amazon Gutschrift.pdf",
             "Abgelegt in Dokumente/Rechnungen/2024"},
            {"Werbung.pdf", LibraryItemState::ignored, &downloads, "Werbung.pdf", "Vom Benutzer ignoriert"},
            {"Versicherung 2023.pdf", LibraryItemState::ready, &archive, "2023-12-01 - Allianz.pdf",
             "Archivhinweis: Dateiname unklar"},
            {"Kfz-Steuer.pdf", LibraryItemState::review, &archive, "2023-06-30 - Bundeskasse.pdf",
             "Archivhinweis: Dateiname unklar"},
            {"Miete Maerz.pdf", LibraryItemState::ready, &scans, "2024-03-01 - Hausverwaltung.pdf",
             "Ablage l\u00E4uft", true},
            {"Handy Vertrag.pdf", LibraryItemState::ignored, &archive, "Handy Vertrag.pdf", "Archivbestand"},
        };
        for (const Entry& entry : entries) {
            // storeItem takes only name, state, root and proposed name. The reason, operation and
            // proposal are added to the returned item, which is why it is saved again at the end
            // of the loop.
            LibraryItem item = storeItem(entry.file, entry.state, *entry.root, entry.proposed);
            item.reason = entry.reason;
            // Any id will do: its presence is what sets this entry apart from the other ready
            // ones.
            if (entry.operation) item.operationID = support::UUID::random();
            // Six of the twelve entries qualify: four ready and two in review. Waiting, completed
            // and ignored ones stay without a proposal.
            if (entry.state == LibraryItemState::ready || entry.state == LibraryItemState::review)
                item.filingProposal = document_library::LibraryFilingProposal({filed}, true, false);
            library.store->saveItem(item);
        }
        access.setStatus("4 zu pr\u00FCfen \u00B7 2 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
        // Must come after the last saveItem, so that the window picks up the finished items.
        reload();
        // The comparisons' target checks end before the pictures.
        EXPECT_TRUE(testing::runEventsUntil([this] { return targetChecks.load() >= 3; }, std::chrono::seconds(10)));
        // The checks' results may still sit in the event queue when the counter reaches three; a
        // picture taken before they are handled could show an earlier state.
        testing::drainPostedEvents();
    }

    void photographAt(const char* name) {
        // The sizes go into the file name, so "inbox-window" yields inbox-window-1280x800.png and
        // inbox-window-940x620.png, and neither picture overwrites the other.
        for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
            const QString file = QStringLiteral("%1-%2x%3.png").arg(QString::fromLatin1(name)).arg(size.width()).arg(size.height());
            const testing::Photograph taken = testing::photograph(window, size, file);
            EXPECT_FALSE(taken.image.isNull());
            // Non-fatal, so all faults of a picture are listed, each with the file in which to
            // look for it.
            for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
        }
    }
};

TEST_F(InboxScreenshots, MainWindowOverARealisticLibrary) {
    storeRealisticLibrary();
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    photographAt("inbox-window");
}

TEST_F(InboxScreenshots, EveryItemOfTheLibrary) {
    storeRealisticLibrary();
    // The category is switched after the library has settled, so the pictures show the same items
    // under another selection.
    window.setCategory(QStringLiteral("all"));
    photographAt("inbox-all-items");
}

TEST_F(InboxScreenshots, ASearchWithoutHits) {
    storeRealisticLibrary();
    // No entry contains this word. "Kfz-Steuer.pdf" shares only its first part, which isn't enough
    // for a hit on the whole term.
    window.setSearch(QStringLiteral("Steuerbescheid"));
    photographAt("inbox-search-without-hits");
}

TEST_F(InboxScreenshots, TheDropHighlightDuringADrag) {
    storeRealisticLibrary();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/Rechnung.pdf"))});
    // The event is built by hand and delivered directly, so no real drag with its own event loop
    // is needed. It only points to the mime data, which therefore has to outlive it.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.findChild<ui::InboxDetailPane*>(), &enter);
    // Without this the test could photograph an ordinary window. No leave or drop event follows,
    // so nothing here ends the highlight before the pictures.
    ASSERT_TRUE(window.targeted());
    photographAt("inbox-drop-highlight");
}

TEST_F(InboxScreenshots, NothingToReviewWithAnInboxFolder) {
    // A watched folder without a single item: this is what separates the state from the first run
    // below, where no folder is watched either.
    watch("Downloads", LibraryRootRole::inbox);
    access.setStatus("0 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    photographAt("inbox-nothing-to-review");
}

TEST_F(InboxScreenshots, FirstRunOverAnEmptyLibrary) {
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    // Nothing is stored or watched beforehand, so the window appears as the fixture creates it.
    photographAt("inbox-first-run");
    // Which symbols this desktop's icon theme lacks, for a look at the pictures.
    std::string fallbacks;
    // Joins the names with commas, putting a separator before each one but the first. The list is
    // only printed: icon themes differ between desktops, so a fallback is no failure.
    for (std::string_view symbol : ui::symbolNames())
        if (ui::symbolFallsBack(symbol)) fallbacks += std::string(fallbacks.empty() ? "" : ", ") + std::string(symbol);
    std::cout << "icon theme \"" << QIcon::themeName().toStdString() << "\"; Qt's own icons for: " << fallbacks
              << '\n';
}

}  // namespace
}  // namespace vaderuzuze
