#include "ui/shell/settings_scene.hpp"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>

#include <memory>
#include <utility>

#include "app_version/app_version.hpp"
#include "launch_at_login/xdg_autostart_login_item.hpp"
#include "ui/shell/app_info.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"
#include "ui/widgets/screen_room.hpp"
#include "ui/widgets/sheet_presentation.hpp"

namespace vaderuzuze::ui {

SettingsScene::SettingsScene(Factory make) : make_(std::move(make)) {}

SettingsScene::~SettingsScene() { delete window_.data(); }

namespace {

// Moves the frame of `window`, not shown yet, to the middle of `over`'s
// frame, inside the screen `over` is on. The manager has not framed it
// yet: its frame is taken to be as wide as the one around `over`.
void placeOver(QWidget& window, const QWidget* over) {
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = over ? windowDecoration(*over) : QMargins();
    const QSize frameSize = window.size().grownBy(frame);
    window.move(sheetFrameOrigin(frameSize, over ? currentFrame(*over) : available, available));
}

}  // namespace

SettingsScene::Factory SettingsScene::applicationSettings(VaderuzuzeSettings::TrayShown trayShown) {
    return [trayShown] {
        auto loginItem = std::make_unique<LaunchAtLoginManager>(
            std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::forThisProcess()));
        return new VaderuzuzeSettings(std::move(loginItem), VaderuzuzeUpdates::shared().updater(),
                                      [] { return QString::fromStdString(AppVersionDisplay::current(appInfo())); },
                                      trayShown);
    };
}

void SettingsScene::showSettings(const QWidget* over) {
    if (!window_) window_ = make_();
    // An open window stays where the user has it.
    if (!window_->isVisible()) {
        window_->fitToDesktop();
        placeOver(*window_, over);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace vaderuzuze::ui
