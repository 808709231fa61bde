// The filing review sheet of a document whose name has no blank to break
// at, in a folder named the same way and filed into such folders: every
// step stays inside the sheet, at the largest window and at the smallest.
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "filing_review_fixture.hpp"
#include "fits_the_width.hpp"
#include "shown_tool_tip.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;

class FilingReviewLongNameTest : public testing::FilingReviewTest {};

TEST_F(FilingReviewLongNameTest, EveryStepStaysInsideTheSheet) {
    const LibraryRoot scans = watch(testing::kFolderWithoutBlanks, LibraryRootRole::inbox,
                                    [](LibraryRoot& root) { root.allowsMutations = true; });
    // The original moves into the second folder: its row carries the mark.
    LibraryItem item = storeReady(testing::kNameWithoutBlanks,
                                  LibraryFilingProposal({folder("Ablage/" + testing::kFolderWithoutBlanks),
                                                         folder("Steuer/" + testing::kFolderWithoutBlanks)},
                                                        false, false),
                                  scans);
    item.proposedName = testing::kNameWithoutBlanks;
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window.resize(size);
        ui::FilingReviewSheet* shown = open(item);
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        auto* steps = shown->findChild<QScrollArea*>(QStringLiteral("steps"));
        ASSERT_NE(steps, nullptr);
        const QWidget& viewport = *steps->viewport();

        // Once as the sheet opens, once with the name's problem under the
        // field, which quotes the whole name.
        for (const bool problem : {false, true}) {
            SCOPED_TRACE(problem ? "with the name's problem" : "as it opens");
            if (problem) {
                QTest::keyClicks(nameField(*shown), QStringLiteral("x"));
                ASSERT_TRUE(shows(*shown, "nameProblem"));
            }
            testing::drainPostedEvents();
            EXPECT_LE(steps->widget()->width(), viewport.width()) << "the steps are wider than the sheet";
            EXPECT_EQ(steps->horizontalScrollBar()->maximum(), 0);
            for (const QWidget* control : {static_cast<QWidget*>(button(*shown, "openPDF")),
                                           static_cast<QWidget*>(nameField(*shown))})
                EXPECT_TRUE(testing::liesAcross(*control, viewport)) << testing::describeWidget(*control);
            EXPECT_EQ(testing::outOfReach(*steps->widget(), viewport), std::vector<std::string>{});
            EXPECT_EQ(testing::outOfReach(*shown, *shown), std::vector<std::string>{});

            // The current name breaks or ends in "…"; the whole of it stays
            // in the tool tip.
            auto* current = shown->findChild<ui::ClampedLabel*>(QStringLiteral("currentFile"));
            ASSERT_NE(current, nullptr);
            ASSERT_TRUE(testing::liesAcross(*current, viewport));
            EXPECT_EQ(testing::runsPast(*current), 0);
            const QString whole = QStringLiteral("Aktuelle Datei: ") + QString::fromStdString(testing::kNameWithoutBlanks);
            EXPECT_EQ(current->fullText(), whole);
            EXPECT_TRUE(current->text() == whole || current->text().endsWith(QChar(0x2026)))
                << current->text().toStdString();
            EXPECT_EQ(testing::shownToolTip(current->toolTip()), whole);
        }
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();
    }
}

}  // namespace
}  // namespace vaderuzuze
