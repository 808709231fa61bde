#pragma once
// The menu command "Check for Updates…": enabled exactly while the updater
// allows a check, without a keyboard shortcut. The application puts its
// action into the menu bar.
#include <QObject>
#include <QPointer>

#include "app_updater/app_updater.hpp"

class QAction;

namespace vaderuzuze::ui {

class AppUpdateCommands final : public QObject {
    Q_OBJECT

public:
    explicit AppUpdateCommands(app_updater::AppUpdater& updater, QObject* parent = nullptr);

    QAction* checkForUpdates() const noexcept { return checkForUpdates_; }

private:
    QPointer<app_updater::AppUpdater> updater_;
    QAction* checkForUpdates_;
};

}  // namespace vaderuzuze::ui
