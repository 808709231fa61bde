#pragma once
// The settings window as the application opens it: made on first use, and
// shown and raised each time after; each time it opens it stands centred
// over the main window, inside the screen.
#include <QPointer>

#include <functional>

#include "ui/shell/vaderuzuze_settings.hpp"

namespace vaderuzuze::ui {

class SettingsScene {
public:
    using Factory = std::function<VaderuzuzeSettings*()>;

    explicit SettingsScene(Factory make);
    ~SettingsScene();
    SettingsScene(const SettingsScene&) = delete;
    SettingsScene& operator=(const SettingsScene&) = delete;

    // The window of the running application: the login item of this
    // program in the user's autostart folder, the update gate's updater,
    // the build's version line and whether the desktop shows a tray (none:
    // the desktop's own answer).
    static Factory applicationSettings(VaderuzuzeSettings::TrayShown trayShown = {});

    // Shows the window; one that was not open opens centred over `over`
    // (the main window), or over the screen without one.
    void showSettings(const QWidget* over = nullptr);
    // None before the first showSettings().
    VaderuzuzeSettings* window() const { return window_.data(); }

private:
    Factory make_;
    QPointer<VaderuzuzeSettings> window_;
};

}  // namespace vaderuzuze::ui
