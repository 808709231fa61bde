#pragma once
// The settings window as the application opens it: made on first use, and
// shown and raised each time after.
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
    // program in the user's autostart folder, the update gate's updater and
    // the build's version line.
    static Factory applicationSettings();

    void showSettings();
    // None before the first showSettings().
    VaderuzuzeSettings* window() const { return window_.data(); }

private:
    Factory make_;
    QPointer<VaderuzuzeSettings> window_;
};

}  // namespace vaderuzuze::ui
