// The quit alert over the main window, photographed at the window's default
// and smallest sizes: the alert's own texts must show whole and apart, and
// the whole screen is kept for a person's eye.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "ui/shell/quit_alert.hpp"
#include "ui/shell/vaderuzuze_delegate.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

class QuitAlertScreenshots : public testing::InboxWindowTest {};

TEST_F(QuitAlertScreenshots, TheAlertOverTheMainWindow) {
    inbox = watch("Downloads", LibraryRootRole::inbox);
    storeItem("Rechnung_2024-0312.pdf", LibraryItemState::ready, inbox, "2024-03-12 - Hetzner.pdf");
    storeItem("scan0001.pdf", LibraryItemState::waiting, inbox, "scan0001.pdf");
    reload();
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));

    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        const QString name = QStringLiteral("quit-alert-%1x%2").arg(size.width()).arg(size.height());
        const testing::Photograph behind = testing::photograph(window, size, name + QStringLiteral("-window.png"));
        window.activateWindow();
        // Without a window manager the window may stay inactive; the alert
        // then stands apart, and is photographed all the same.
        static_cast<void>(QTest::qWaitForWindowActive(&window));

        bool photographed = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || photographed || !QTest::qWaitForWindowExposed(box)) return;
            photographed = true;
            for (int round = 0; round < 5; ++round) QApplication::processEvents();
            const testing::Photograph alert = testing::photograph(*box, box->size(), name + QStringLiteral("-alert.png"));
            for (const std::string& fault : alert.faults) ADD_FAILURE() << name.toStdString() << ": " << fault;
            if (const char* folder = std::getenv("VZ_SCREENSHOT_DIR"))
                if (QScreen* screen = QGuiApplication::primaryScreen())
                    screen->grabWindow(0).save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
            QTest::keyClick(box, Qt::Key_Return);
        });
        poll.start();
        ui::presentInMessageBox({ui::VaderuzuzeDelegate::kAlertMessage, ui::VaderuzuzeUpdates::kEditorOpen,
                                 {ui::VaderuzuzeDelegate::kAlertButton}});
        EXPECT_TRUE(photographed);
        EXPECT_TRUE(behind.faults.empty());
    }
}

}  // namespace
}  // namespace vaderuzuze
