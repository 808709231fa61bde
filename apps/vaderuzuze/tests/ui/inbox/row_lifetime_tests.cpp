// Rows of the inbox list live only as long as their item stays in the
// category: a scan that runs while one of their panels or menus is open
// deletes them under it. The real folder panel and the real menus, opened
// from rows of the real window, with the row's file deleted and a real scan
// pass while they are open.
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "support/date.hpp"
#include "support_testing/files.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/widgets/folder_chooser.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/actions/row_menu.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::runEventsUntil;

class RowLifetime : public testing::InboxWindowTest {
protected:
    RowLifetime() {
        inbox = watch("Eingang", LibraryRootRole::inbox);
        shown.resize(1120, 740);
        shown.show();
    }

    // A real PDF in the inbox folder, stored as the scan stores it.
    LibraryItem storeFile(const std::string& name, LibraryItemState state) {
        const std::string path = inbox->url.path() + "/" + name;
        support::testing::writeFile(path, document_workflow::testing::PDFWriter()
                                              .textLines({"Hetzner Online GmbH", "Rechnung Nr. " + name})
                                              .data());
        const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(path));
        LibraryItem item(support::UUID::random(), inbox->id, observed.url, observed.stamp,
                         file_renaming::RenameFingerprint::capture(observed.url), name, std::nullopt, "", state);
        library.store->saveItem(item);
        reload();
        return item;
    }

    // The row's file deleted and a full scan, as the timer would run it.
    QCoro::Task<> deleteAndScan(const LibraryItem& item) {
        std::filesystem::remove(item.sourceURL.path());
        return coordinator.refresh(support::Date::now(), true);
    }

    // While `open` finds what the row opened, `leave` takes the item out of
    // the row's category inside the open panel's or menu's own loop; once
    // the row is gone (or after 10 s), `close` ends what was open. True when
    // the row went while it was open.
    bool leaveWhileOpen(const LibraryItem& item, std::function<QWidget*()> open, std::function<void(QWidget*)> close,
                        std::function<QCoro::Task<>()> leave) {
        QPointer<QWidget> row = view.row(item.id);
        std::optional<QCoro::Task<>> scan;
        bool rowWent = false;
        bool closed = false;
        std::chrono::steady_clock::time_point deadline;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* opened = open();
            if (!scan) {
                if (opened == nullptr || !opened->isVisible()) return;
                scan.emplace(leave());
                deadline = std::chrono::steady_clock::now() + 10s;
                return;
            }
            rowWent = row.isNull();
            if (!rowWent && std::chrono::steady_clock::now() < deadline) return;
            driver.stop();
            if (opened) close(opened);
            closed = true;
        });
        driver.start();
        EXPECT_TRUE(runEventsUntil([&closed] { return closed; }, 30s)) << "nothing opened";
        if (scan) QCoro::waitFor(*scan);
        testing::drainPostedEvents();
        return rowWent;
    }

    ui::InboxView shown{coordinator, ui::fileDialogFolderChooser(), pdfPanel.chooser(), rowServices()};
    ui::InboxViewTesting view{shown};
};

TEST_F(RowLifetime, AScanThatEndsTheRowWhileItsFolderPanelIsOpen) {
    // Another item keeps the list on screen.
    storeFile("bleibt.pdf", LibraryItemState::ready);
    const LibraryItem item = storeFile("rechnung.pdf", LibraryItemState::ready);
    auto* row = qobject_cast<ui::FilingComparisonRow*>(view.row(item.id));
    ASSERT_NE(row, nullptr);
    QPushButton* choose = row->findChild<QPushButton*>(QStringLiteral("chooseFolder"));
    ASSERT_TRUE(choose && choose->isVisible());

    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_TRUE(leaveWhileOpen(
        item, [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
        [](QWidget* panel) { static_cast<QFileDialog*>(panel)->reject(); }, [&] { return deleteAndScan(item); }));
    EXPECT_EQ(view.row(item.id), nullptr);
    EXPECT_TRUE(shown.isVisible());
    // Cancelled: no proposal was stored for the item that went.
    for (const auto& stored : library.store->items()) {
        if (stored.id == item.id) {
            EXPECT_FALSE(stored.filingProposal);
        }
    }
}

TEST_F(RowLifetime, AReloadThatEndsTheRowWhileItsMenuIsOpen) {
    // Other items keep both lists on screen.
    storeFile("bleibt.pdf", LibraryItemState::ready);
    storeFile("wartet auch.pdf", LibraryItemState::waiting);
    struct Case {
        const char* what;
        LibraryItemState state;
        const char* category;
    };
    for (const Case& kind : {Case{"a comparison", LibraryItemState::ready, "inbox"},
                             Case{"an item row", LibraryItemState::waiting, "waiting"}}) {
        SCOPED_TRACE(kind.what);
        const LibraryItem item = storeFile(std::string(kind.what) + ".pdf", kind.state);
        shown.setCategory(QString::fromLatin1(kind.category));
        testing::drainPostedEvents();
        QWidget* row = view.row(item.id);
        ASSERT_NE(row, nullptr);
        auto* more = row->findChild<QToolButton*>(QStringLiteral("moreActions"));
        ASSERT_TRUE(more && more->isVisible());
        QPointer<QMenu> menu = ui::RowMenu::of(more);
        ASSERT_NE(menu, nullptr);

        // The user ignores the item elsewhere (another window of the
        // library, the tray): the reload takes it out of the category.
        QTest::mouseClick(more, Qt::LeftButton);
        EXPECT_TRUE(leaveWhileOpen(
            item, [&menu] { return menu.data(); },
            [&menu](QWidget*) {
                if (menu) menu->close();
            },
            [&]() -> QCoro::Task<> {
                LibraryItem ignored = item;
                ignored.state = LibraryItemState::ignored;
                library.store->saveItem(ignored);
                return coordinator.reload(std::nullopt);
            }));
        EXPECT_EQ(view.row(item.id), nullptr);
        EXPECT_TRUE(menu.isNull()) << "the menu outlived its row";
    }
}

}  // namespace
}  // namespace vaderuzuze
