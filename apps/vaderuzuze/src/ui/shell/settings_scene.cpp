#include "ui/shell/settings_scene.hpp"

#include <memory>
#include <utility>

#include "app_version/app_version.hpp"
#include "launch_at_login/xdg_autostart_login_item.hpp"
#include "ui/shell/app_info.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze::ui {

SettingsScene::SettingsScene(Factory make) : make_(std::move(make)) {}

SettingsScene::~SettingsScene() { delete window_.data(); }

SettingsScene::Factory SettingsScene::applicationSettings() {
    return [] {
        auto loginItem = std::make_unique<LaunchAtLoginManager>(
            std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::forThisProcess()));
        return new VaderuzuzeSettings(std::move(loginItem), VaderuzuzeUpdates::shared().updater(),
                                      [] { return QString::fromStdString(AppVersionDisplay::current(appInfo())); });
    };
}

void SettingsScene::showSettings() {
    if (!window_) window_ = make_();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace vaderuzuze::ui
