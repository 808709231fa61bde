#pragma once
// The update gate over a scriptable update framework and a real
// coordinator, with the means to hold a real scan on its worker thread and
// to open sheets in the main window and in a second one.
#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_updater_testing/fake_update_framework.hpp"
#include "event_loop.hpp"
#include "roots_screen_fixture.hpp"
#include "support/date.hpp"
#include "support/json.hpp"
#include "ui/widgets/sheet_presentation.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze::testing {

inline app_updater::InfoDictionary configuredUpdateInfo() {
    return {{app_updater::kFeedURLKey, std::string("https://updates.example.org/feed.json")},
            {app_updater::kPublicKeyKey, support::base64Encode(std::string(32, '\x07'))}};
}

class UpdateGateTest : public RootsScreenTest {
protected:
    void TearDown() override {
        releaseScan();
        if (scan) {
            finishOperations();
            scan.reset();
        }
    }

    // A first scan of an inbox folder with one PDF, held on the worker
    // thread while it records the folder's baseline.
    void holdRealScan() {
        const auto root = watch("Eingang", LibraryRootRole::inbox);
        std::ofstream(disk / "Eingang/Rechnung.pdf") << "%PDF-1.4\n%%EOF\n";
        coordinator.setScanStepHook([this](InboxCoordinator::ScanStep step) {
            if (step != InboxCoordinator::ScanStep::baselineItemWritten) return;
            held = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        scan.emplace(coordinator.refresh(support::Date::now(), true));
        ASSERT_TRUE(runEventsUntil([this] { return held.load(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(coordinator.isScanning());
    }
    void releaseScan() { released = true; }

    // A window-modal sheet made the one way sheets are made.
    QDialog* openSheet(QWidget& window) {
        auto* sheet = new QDialog;
        ui::presentSheet(&window, sheet);
        EXPECT_TRUE(runEventsUntil([sheet] { return sheet->isVisible(); }, std::chrono::seconds(5)));
        return sheet;
    }

    app_updater::testing::FakeUpdater& fakeUpdater() { return *framework->updater; }

    std::shared_ptr<app_updater::testing::FakeUpdateFramework> framework =
        std::make_shared<app_updater::testing::FakeUpdateFramework>();
    ui::VaderuzuzeUpdates gate{configuredUpdateInfo(), framework};
    QMainWindow mainWindow;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::optional<QCoro::Task<>> scan;
};

}  // namespace vaderuzuze::testing
