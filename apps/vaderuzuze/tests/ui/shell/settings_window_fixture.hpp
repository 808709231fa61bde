#pragma once
// The settings window and its update row over a scriptable update
// framework and a login item played in memory or written into a temporary
// autostart folder.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_updater/app_updater.hpp"
#include "app_updater_testing/fake_update_framework.hpp"
#include "event_loop.hpp"
#include "launch_at_login/launch_at_login_manager.hpp"
#include "login_item_fakes.hpp"
#include "support/json.hpp"
#include "ui/shell/vaderuzuze_settings.hpp"

namespace vaderuzuze::testing {

// An updater as a build makes it: not configured, or configured over the
// fake framework and started (with the start failing when `startFailure`
// is given), its first reports delivered.
struct UpdaterUnderTest {
    static UpdaterUnderTest notConfigured() {
        UpdaterUnderTest made;
        made.updater = std::make_unique<app_updater::AppUpdater>(app_updater::InfoDictionary{}, nullptr);
        return made;
    }

    static UpdaterUnderTest started(bool canCheck, bool automaticChecks,
                                    std::optional<std::string> startFailure = std::nullopt) {
        UpdaterUnderTest made;
        made.framework = std::make_shared<app_updater::testing::FakeUpdateFramework>();
        made.framework->initialCanCheck = canCheck;
        made.framework->initialAutomaticChecks = automaticChecks;
        const app_updater::InfoDictionary info{
            {app_updater::kFeedURLKey, std::string("https://updates.example.org/feed.json")},
            {app_updater::kPublicKeyKey, support::base64Encode(std::string(32, '\x07'))}};
        made.updater = std::make_unique<app_updater::AppUpdater>(info, made.framework);
        made.framework->updater->startFailure = std::move(startFailure);
        made.updater->start();
        drainPostedEvents();
        return made;
    }

    app_updater::testing::FakeUpdater& engine() { return *framework->updater; }

    std::shared_ptr<app_updater::testing::FakeUpdateFramework> framework;
    std::unique_ptr<app_updater::AppUpdater> updater;
};

inline const QString kVersionLine = QStringLiteral("v1.4.2 (318) \u2022 build 2025-03-07 14:05:09");

class SettingsWindowTest : public ::testing::Test {
protected:
    void TearDown() override { settings.reset(); }

    // The window over the given login item, as the application makes it.
    ui::VaderuzuzeSettings& open(std::shared_ptr<LoginItemService> loginItem) {
        settings = std::make_unique<ui::VaderuzuzeSettings>(
            std::make_unique<LaunchAtLoginManager>(loginItem), *updates.updater,
            [this] {
                ++versionLinesDrawn;
                return kVersionLine;
            },
            [this] { return trayShown; });
        return *settings;
    }
    ui::VaderuzuzeSettings& openOverFake(int status) {
        service = std::make_shared<FakeLoginItemService>(status);
        return open(service);
    }

    template <typename Widget>
    Widget* part(const char* name) {
        Widget* found = settings->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QCheckBox* loginSwitch() { return part<QCheckBox>("login"); }
    QLabel* note() { return part<QLabel>("loginNote"); }
    QLabel* versionLine() { return part<QLabel>("versionLine"); }

    UpdaterUnderTest updates = UpdaterUnderTest::notConfigured();
    std::shared_ptr<FakeLoginItemService> service;
    std::unique_ptr<ui::VaderuzuzeSettings> settings;
    int versionLinesDrawn = 0;
    // Whether the desktop shows a tray (most desktops do).
    bool trayShown = true;
};

}  // namespace vaderuzuze::testing
