#pragma once
// The update row of the settings window, in English like the rest of the
// updater: the automatic-check toggle, a caption on what it does, and a row
// with the reason updates are unavailable (if there is one) and the
// "Check for Updates…" button. It keeps nothing of its own: everything it
// shows is read from the updater whenever the updater reports a change.
#include <QPointer>
#include <QWidget>

#include "app_updater/app_updater.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vaderuzuze::ui {

class AppUpdateSettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kAutomaticChecks = "Check for updates automatically";
    static constexpr const char* kCaption =
        "Checks at launch and daily. You choose when to download and install an update.";
    static constexpr const char* kCheckForUpdates = "Check for Updates\u2026";

    explicit AppUpdateSettingsView(app_updater::AppUpdater& updater, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<app_updater::AppUpdater> updater_;
    QCheckBox* automaticChecks_;
    QLabel* message_;
    QPushButton* checkForUpdates_;
};

}  // namespace vaderuzuze::ui
