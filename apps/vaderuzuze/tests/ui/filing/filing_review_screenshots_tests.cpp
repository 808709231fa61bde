// The review sheet, its nested profile sheet and the archive hints,
// photographed with the main window at its default and at its smallest
// size (the sheets keep their fixed sizes). The pictures are for a person's
// eye; the test fails when a text is cut off or two overlap.
#include <QDir>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <string>

#include "filing_review_fixture.hpp"
#include "screenshot.hpp"
#include "ui/connections/archive_review_view.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/inbox/inbox_categories.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItemState;

// Opens the sheets and the archive view on stored items, takes their pictures for two window sizes
// and turns each fault that testing::photograph reports into a failure. A test stores its folders
// and items first and then goes through the sizes; the sheet tests close their sheets before the
// next round, because window and store stay the same throughout the test. photographAt takes one
// widget and reports its faults, while composeOver only puts a sheet over what lies below it and
// reports nothing.
class FilingReviewScreenshots : public testing::FilingReviewTest {
protected:
    // A fault does not end the test, so a picture lists all of its faults and the following
    // pictures are still taken. The size goes into the file name: the review sheet for the
    // smallest window becomes review-sheet-for-940x620-740x580.png.
    void photographAt(QWidget& widget, const QString& name, QSize size) {
        const QString file = QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height());
        const testing::Photograph taken = testing::photograph(widget, size, file);
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
    }

    // Here the name carries the size of the window and not that of the sheet, as in
    // review-sheet-window-1280x800.png.
    void composeOver(QWidget& below, QWidget& sheet, const QString& name, QSize windowSize) {
        testing::keepSheetOver(below, sheet,
                               QStringLiteral("%1-window-%2x%3.png").arg(name).arg(windowSize.width()).arg(windowSize.height()));
    }

    // Two hints under one archive folder and one under the other, which gives the view two groups
    // of different length.
    void storeHints() {
        const LibraryRoot steuer = watch("Dokumente/Steuer", LibraryRootRole::archive);
        const LibraryRoot vertraege = watch("Dokumente/Vertr\u00E4ge", LibraryRootRole::archive);
        struct Entry {
            const char* file;
            const LibraryRoot* root;
            const char* reason;
        };
        for (const Entry& entry : {Entry{"Kfz-Steuer 2023.pdf", &steuer, "Archivhinweis: Dateiname unklar"},
                                   Entry{"Grundsteuer.pdf", &steuer, "Rechnungsdatum: 2023-02-15 \u00B7 Aussteller: Stadt"},
                                   Entry{"Mietvertrag.pdf", &vertraege, "Archivhinweis: Aussteller unsicher"}}) {
            // The reason is set on the record that storeItem returns, so the item is saved a
            // second time. One reload after the loop covers all the entries.
            LibraryItem item = storeItem(entry.file, LibraryItemState::review, *entry.root);
            item.reason = entry.reason;
            library.store->saveItem(item);
        }
        reload();
    }
};

TEST_F(FilingReviewScreenshots, AMoveIntoTwoFoldersWithTheFurtherOptionsOpen) {
    const auto steuer = folder("Dokumente/Rechnungen/2024/Steuer");
    const auto rechnungen = folder("Dokumente/Rechnungen/2024");
    // A move with compression. It needs the second folder: a move into a single one makes no copy,
    // and compression would be locked.
    const LibraryItem item = storeReady("Rechnung_2024-0312.pdf", LibraryFilingProposal({steuer, rechnungen}, false, true));
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        ui::FilingReviewSheet* shown = open(item);
        ASSERT_NE(shown, nullptr);
        advanced(*shown)->setExpanded(true);
        access.setStatus("Ablagevorschlag gespeichert. Dateien unver\u00E4ndert.");
        testing::drainPostedEvents();
        // 720 high, or lower within the smallest window: its steps scroll.
        const QSize sheetSize(740, std::min(720, window.height() - 40));
        EXPECT_EQ(shown->size(), sheetSize);
        photographAt(*shown, QStringLiteral("review-sheet-for-%1x%2").arg(size.width()).arg(size.height()), sheetSize);
        composeOver(window, *shown, QStringLiteral("review-sheet"), size);
        // Scrolled down to step 3 and the further options.
        QScrollBar* scroll = shown->findChild<QScrollArea*>(QStringLiteral("steps"))->verticalScrollBar();
        // The maximum is read after the options were opened and the events drained, so it belongs
        // to the longer content.
        scroll->setValue(scroll->maximum());
        testing::drainPostedEvents();
        photographAt(*shown, QStringLiteral("review-sheet-options-for-%1x%2").arg(size.width()).arg(size.height()),
                     sheetSize);
        shown->reject();
        testing::drainPostedEvents();
    }
}

TEST_F(FilingReviewScreenshots, TheNestedProfileSheetOverTheReview) {
    const LibraryItem item =
        storeReady("Rechnung_2024-0312.pdf", LibraryFilingProposal({folder("Dokumente/Rechnungen")}, true, false));
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        ui::FilingReviewSheet* shown = open(item);
        ASSERT_NE(shown, nullptr);
        advanced(*shown)->setExpanded(true);
        button(*shown, "rememberProfile")->click();
        // The nested sheet does not exist right after the click, so the test waits for it before
        // it asks for its size.
        ASSERT_TRUE(testing::runEventsUntil([shown] { return shown->profileSheet() != nullptr; },
                                            std::chrono::seconds(10)));
        finishOperations();
        ui::FilingProfileSheet* nested = shown->profileSheet();
        // The nested sheet does not shrink like the review: its 680 stay even where the main
        // window is only 620 high.
        EXPECT_EQ(nested->size(), QSize(760, 680));
        photographAt(*nested, QStringLiteral("profile-sheet-for-%1x%2").arg(size.width()).arg(size.height()),
                     QSize(760, 680));
        composeOver(*shown, *nested, QStringLiteral("profile-sheet-over-review"), size);
        // The nested sheet belongs to the review, so it is closed first.
        nested->reject();
        shown->reject();
        testing::drainPostedEvents();
    }
}

TEST_F(FilingReviewScreenshots, TheHintsOfTwoArchiveFolders) {
    storeHints();
    window.setCategory(ui::category::archiveReview);
    auto* hints = window.findChild<ui::ArchiveReviewView*>();
    ASSERT_NE(hints, nullptr);
    ASSERT_EQ(hints->groups().size(), 2u);
    // The groups are opened so that the hints themselves are in the picture and checked for
    // cut-off text.
    for (const auto& [id, group] : hints->groups()) group->setExpanded(true);
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)})
        photographAt(window, QStringLiteral("archive-hints"), size);
}

}  // namespace
}  // namespace vaderuzuze
