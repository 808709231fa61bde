// The inbox window photographed at its default and at its smallest size,
// over a realistic library and over an empty one. The pictures are for a
// person's eye; the test fails when a text is cut off or two overlap.
#include <QIcon>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "ui/symbols.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Photographs the inbox window in three states, each at two sizes, and reports the layout faults
// found in the pictures as test failures. A test first brings the library, the status line and the
// title into the state it wants, then calls photographAt, which names the files after the state
// and the size. The realistic library goes through the store and one reload, so the window shows
// it as it would show scanned items.
class InboxScreenshots : public testing::InboxWindowTest {
protected:
    void storeRealisticLibrary() {
        const LibraryRoot downloads = watch("Downloads", LibraryRootRole::inbox);
        const LibraryRoot scans = watch("Scans", LibraryRootRole::inbox);
        const LibraryRoot archive = watch("Dokumente/Rechnungen", LibraryRootRole::archive);
        // Holds pointers to the folders declared above, so the entries must not outlive this
        // function.
        struct Entry {
            const char* file;
            LibraryItemState state;
            const LibraryRoot* root;
            const char* proposed;
        };
        // Twelve items: three ready, three in review, and two each waiting, completed and ignored.
        // Names of different length, an upper-case extension and names with spaces give the layout
        // varied text to fit.
        const std::vector<Entry> entries{
            {"Rechnung_2024-0312.pdf", LibraryItemState::ready, &downloads, "2024-03-12 - Hetzner.pdf"},
            {"invoice-88231.pdf", LibraryItemState::review, &downloads, "2024-02-28 - Adobe.pdf"},
            {"RE-4471.PDF", LibraryItemState::ready, &downloads, "2024-03-01 - Telekom.pdf"},
            {"scan0001.pdf", LibraryItemState::waiting, &scans, "scan0001.pdf"},
            {"scan0002.pdf", LibraryItemState::waiting, &scans, "scan0002.pdf"},
            {"Stadtwerke Abschlag.pdf", LibraryItemState::completed, &downloads, "2024-01-15 - Stadtwerke.pdf"},
            {"Gutschrift 2024-02.pdf", LibraryItemState::completed, &scans, "2024-02-03 - Amazon Gutschrift.pdf"},
            {"Werbung.pdf", LibraryItemState::ignored, &downloads, "Werbung.pdf"},
            {"Versicherung 2023.pdf", LibraryItemState::ready, &archive, "2023-12-01 - Allianz.pdf"},
            {"Kfz-Steuer.pdf", LibraryItemState::review, &archive, "2023-06-30 - Bundeskasse.pdf"},
            {"Miete Maerz.pdf", LibraryItemState::review, &scans, "2024-03-01 - Hausverwaltung.pdf"},
            {"Handy Vertrag.pdf", LibraryItemState::ignored, &archive, "Handy Vertrag.pdf"},
        };
        // storeItem only writes to the store; the window learns of the twelve items by the reload
        // below.
        for (const Entry& entry : entries) storeItem(entry.file, entry.state, *entry.root, entry.proposed);
        // The sentence is set by hand, so its numbers have to follow the entries. In the two inbox
        // folders two items are ready and two in review, which makes 4, and two are waiting; the
        // ready and the review item of the archive folder are not counted. Change the entries and
        // this text together.
        access.setStatus("4 zu pr\u00FCfen \u00B7 2 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
        reload();
    }

    void photographAt(const char* name) {
        for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
            // For "inbox-window" at the first size this gives "inbox-window-1280x800.png". The
            // size in the name keeps the second picture from replacing the first.
            const QString file = QStringLiteral("%1-%2x%3.png").arg(QString::fromLatin1(name)).arg(size.width()).arg(size.height());
            const testing::Photograph taken = testing::photograph(window, size, file);
            EXPECT_FALSE(taken.image.isNull());
            // ADD_FAILURE does not end the test, so one run lists the faults of both sizes.
            for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
        }
    }
};

TEST_F(InboxScreenshots, MainWindowOverARealisticLibrary) {
    storeRealisticLibrary();
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    photographAt("inbox-window");
}

TEST_F(InboxScreenshots, NothingToReviewWithAnInboxFolder) {
    // One watched folder without items, in contrast to the first run below, which has no folder
    // either.
    watch("Downloads", LibraryRootRole::inbox);
    access.setStatus("0 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    photographAt("inbox-nothing-to-review");
}

TEST_F(InboxScreenshots, FirstRunOverAnEmptyLibrary) {
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    photographAt("inbox-first-run");
    // Which symbols this desktop's icon theme lacks, for a look at the pictures.
    std::string fallbacks;
    // Goes to the test's output and fails nothing, because the icon theme belongs to the machine
    // and not to the window.
    for (std::string_view symbol : ui::symbolNames())
        if (ui::symbolFallsBack(symbol)) fallbacks += std::string(fallbacks.empty() ? "" : ", ") + std::string(symbol);
    std::cout << "icon theme \"" << QIcon::themeName().toStdString() << "\"; Qt's own icons for: " << fallbacks
              << '\n';
}

}  // namespace
}  // namespace vaderuzuze
