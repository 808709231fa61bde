// The answer to „Rückgängig“ in the "Erledigt" row, while the inbox is
// watched: an undo refused after it put the moved PDF back sets off a scan
// pass of the returned file, and that pass's counts must not take the
// refusal's place in the window's status line.
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/own_names.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryItem;
using document_library::LibraryItemState;

class RefusedUndoAnswer : public testing::HistoryScreensTest {
protected:
    // The window's own status line.
    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    ui::InboxView window{coordinator};
};

// Copies into A and B, the original moved into a third folder; then copy A
// changed by hand. The undo puts the PDF back into the watched inbox and
// refuses the changed copy.
TEST_F(RefusedUndoAnswer, TheRefusalStaysInTheStatusLineOfTheCompletedList) {
    const std::string moved = library.folder / "Ablage C";
    std::filesystem::create_directories(moved);
    const std::vector<QSize> screens = {QSize(1280, 720), QSize(940, 620)};
    // Filed before watching begins: a filing waits for no pass.
    std::vector<LibraryItem> items;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const std::string variant = "R00" + std::to_string(index + 1);
        const LibraryItem item = storeItem(variant + ".pdf", testing::invoicePDF(variant));
        ASSERT_TRUE(file(item, nameFor(variant), {folderA, folderB, moved}, false)) << coordinator.status();
        ASSERT_FALSE(std::filesystem::exists(item.sourceURL.path()));
        support::testing::writeFile(folderA + "/" + nameFor(variant), testing::invoicePDF("von Hand"));
        items.push_back(item);
    }
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());

    const QString refused = QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ");
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const QSize screen = screens[index];
        const LibraryItem& item = items[index];
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        window.resize(screen);
        window.show();
        window.setCategory(ui::category::completed);
        settle();
        QWidget* row = ui::InboxViewTesting(window).row(item.id);
        ASSERT_NE(row, nullptr);
        testing::ScanCounter scans(coordinator);
        named<QPushButton>(*row, "undo")->click();
        // The undo, then the pass of the file it put back, which may first
        // wait for the undo to end.
        ASSERT_TRUE(testing::runEventsUntil(
            [&] { return scans.begun() > 0 && !coordinator.busy() && !coordinator.isScanning(); }, 20s))
            << coordinator.status();
        // What may follow a moment later: more watch events, a follow-up.
        testing::runEventsFor(3s);
        settle();

        ASSERT_TRUE(std::filesystem::exists(item.sourceURL.path())) << "the PDF is back in the inbox";
        EXPECT_NE(stored(item.id)->state, LibraryItemState::completed);
        const QString answer = QString::fromStdString(coordinator.status());
        EXPECT_TRUE(answer.startsWith(refused)) << coordinator.status();
        // This undo's answer, not the one before.
        EXPECT_TRUE(answer.contains(QString::fromStdString(nameFor("R00" + std::to_string(index + 1)))))
            << coordinator.status();
        EXPECT_EQ(window.category(), ui::category::completed);
        ui::ClampedLabel* status = windowStatus();
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisibleTo(&window));
        EXPECT_TRUE(status->text().startsWith(refused)) << status->text().toStdString();
        // In the words of the sheet the waiting row opens.
        EXPECT_EQ(status->toolTip(), QString::fromStdString(own_names::inWordsOf(own_names::Screen::filingHistory,
                                                                                  coordinator.status())));
    }
}

}  // namespace
}  // namespace vaderuzuze
