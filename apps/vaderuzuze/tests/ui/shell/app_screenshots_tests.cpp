// The application's window with its "Vaderuzuze" menu open, at a desktop's
// size and at the window's smallest, the tray menu popped up at a fixed
// point, and the tray icon with the badge 2. The pictures are for a
// person's eye; the test fails when a text is cut off or two overlap.
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analysis_fakes.hpp"
#include "screenshot.hpp"
#include "ui/shell/inbox_tray_icon.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "vaderuzuze_app_fixture.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// A menu as a picture, with every entry's text fitting its row.
QImage photographMenu(QMenu& menu, std::vector<std::string>& faults) {
    EXPECT_TRUE(testing::runEventsUntil([&menu] { return menu.isVisible(); }, std::chrono::seconds(5)));
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        const QRect row = menu.actionGeometry(action);
        const int needed = menu.fontMetrics().horizontalAdvance(QString(action->text()).remove(QLatin1Char('&')));
        if (row.width() < needed) faults.push_back("entry \"" + action->text().toStdString() + "\" is cut off");
    }
    return menu.grab().toImage();
}

class AppScreenshots : public testing::VaderuzuzeAppTest {
protected:
    void storeRealisticLibrary() {
        const auto downloads = watch("Downloads", LibraryRootRole::inbox);
        const auto scans = watch("Scans", LibraryRootRole::inbox);
        const auto archive = watch("Dokumente/Rechnungen", LibraryRootRole::archive);
        const auto filed = support::FileURL::fromPath(disk / "Dokumente/Rechnungen", true);
        struct Entry {
            LibraryItemState state;
            const LibraryRoot* root;
            const char* file;
            const char* proposed;
        };
        const std::vector<Entry> library{
            {LibraryItemState::ready, &downloads, "Rechnung_2024-0312.pdf", "2024-03-12 - Hetzner.pdf"},
            {LibraryItemState::review, &downloads, "invoice-88231.pdf", "2024-02-28 - Adobe.pdf"},
            {LibraryItemState::waiting, &scans, "scan0001.pdf", "scan0001.pdf"},
            {LibraryItemState::completed, &downloads, "Stadtwerke Abschlag.pdf", "2024-01-15 - Stadtwerke.pdf"},
            {LibraryItemState::completed, &scans, "Gutschrift 2024-02.pdf", "2024-02-03 - Amazon Gutschrift.pdf"},
            {LibraryItemState::ready, &archive, "Versicherung 2023.pdf", "2023-12-01 - Allianz.pdf"},
            {LibraryItemState::review, &scans, "Miete Maerz.pdf", "2024-03-01 - Hausverwaltung.pdf"},
        };
        for (const Entry& entry : library) {
            const bool open = entry.state == LibraryItemState::ready || entry.state == LibraryItemState::review;
            // The open items' files exist as the scan found them, so that
            // the start-up's scan keeps them as they are.
            LibraryItem item = open ? testing::storeAnalysableInvoice(*this->library.store, *entry.root,
                                                                      entry.root->url.path() + "/" + entry.file,
                                                                      entry.file, 100)
                                    : storeItem(entry.state, *entry.root, entry.file);
            item.state = entry.state;
            item.proposedName = entry.proposed;
            if (open)
                item.filingProposal = document_library::LibraryFilingProposal({filed}, true, false);
            this->library.store->saveItem(item);
        }
        storeProfile(true);
        reload();
        testing::runEventsFor(std::chrono::milliseconds(300));
    }
};

TEST_F(AppScreenshots, TheMainWindowWithItsMenuOpen) {
    storeRealisticLibrary();
    // Pictured once the start-up's scan has ended.
    showAndStart();
    ui::MainWindow& window = app->window();
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        const QString name = QStringLiteral("main-window-%1x%2").arg(size.width()).arg(size.height());
        const testing::Photograph taken = testing::photograph(window, size, name + ".png");
        for (const std::string& fault : taken.faults) ADD_FAILURE() << name.toStdString() << ": " << fault;

        // The menu drawn over the window where it opens.
        QMenu& menu = app->applicationMenu();
        window.menuBar()->setActiveAction(menu.menuAction());
        std::vector<std::string> faults;
        const QImage opened = photographMenu(menu, faults);
        for (const std::string& fault : faults) ADD_FAILURE() << name.toStdString() << ": " << fault;
        QImage composed = window.grab().toImage();
        QPainter painter(&composed);
        painter.drawImage(window.mapFromGlobal(menu.mapToGlobal(QPoint(0, 0))), opened);
        painter.end();
        testing::keepPicture(composed, name + "-menu.png");
        menu.close();
        testing::drainPostedEvents();
    }
}

TEST_F(AppScreenshots, TheTrayMenuAndTheBadgedIcon) {
    storeRealisticLibrary();
    coordinator().acknowledgeCompletions();
    // Two that want the user: the ready and review items of the archive
    // folder do not count.
    auto second = storeItem(LibraryItemState::completed, std::nullopt, "Neu.pdf");
    (void)second;
    reload();

    QMenu& menu = trayMenu();
    menu.popup(QPoint(200, 120));
    std::vector<std::string> faults;
    const QImage opened = photographMenu(menu, faults);
    for (const std::string& fault : faults) ADD_FAILURE() << "tray menu: " << fault;
    EXPECT_FALSE(opened.isNull());
    testing::keepPicture(opened, "tray-menu.png");
    menu.close();

    EXPECT_EQ(app->trayIcon().count(), 4);
    const QImage icon = ui::trayIcon(2).pixmap(64, 64).toImage();
    EXPECT_EQ(icon.size(), QSize(64, 64));
    testing::keepPicture(icon, "tray-icon-2.png");
}

}  // namespace
}  // namespace vaderuzuze
