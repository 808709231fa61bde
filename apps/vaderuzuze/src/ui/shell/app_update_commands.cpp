/*
 * Ties a menu action to the updater: the updater's change signal sets whether the action is
 * enabled, and triggering the action starts a check.
 */
#include "ui/shell/app_update_commands.hpp"

#include <QAction>

#include "ui/shell/app_update_settings_view.hpp"

namespace vaderuzuze::ui {

AppUpdateCommands::AppUpdateCommands(app_updater::AppUpdater& updater, QObject* parent)
    : QObject(parent), updater_(&updater) {
    checkForUpdates_ = new QAction(QString::fromUtf8(AppUpdateSettingsView::kCheckForUpdates), this);
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    // The signal reports later changes only, so the state at the start is read here.
    checkForUpdates_->setEnabled(updater.canCheckForUpdates());
    connect(&updater, &app_updater::AppUpdater::changed, checkForUpdates_, [this] {
        if (updater_) checkForUpdates_->setEnabled(updater_->canCheckForUpdates());
    });
    connect(checkForUpdates_, &QAction::triggered, this, [this] {
        if (updater_) updater_->checkForUpdates();
    });
}

}  // namespace vaderuzuze::ui
