#pragma once
// The update framework's dialogs: the found dialog ("Install and Relaunch"
// or "Later", the release notes as plain text), the download's progress
// window with its Cancel, and the outcomes of a check the user asked for.
// English, like the rest of the update module. None of them blocks: each
// answers through the event loop.
//
// Main thread only.
#include <QPointer>
#include <QString>

#include "app_updater/self_updater.hpp"

class QDialog;
class QProgressBar;

namespace vaderuzuze::ui {

class UpdateDialogs final : public app_updater::SelfUpdateUserDriver {
public:
    static constexpr const char* kTitle = "Software Update";
    static constexpr const char* kInstall = "Install and Relaunch";
    static constexpr const char* kLater = "Later";
    static constexpr const char* kCancel = "Cancel";
    static constexpr const char* kUpToDate = "You\u2019re up to date.";

    // `currentVersion` is the running version as the found dialog names it,
    // "<version> (<build>)".
    explicit UpdateDialogs(QString currentVersion);
    ~UpdateDialogs() override;

    void showUpdateFound(const app_updater::FoundUpdate& update, std::function<void(bool install)> reply) override;
    void showDownloadProgress(const app_updater::FoundUpdate& update, std::function<void()> cancel) override;
    void setDownloadProgress(std::uint64_t received, std::uint64_t total) override;
    void hideDownloadProgress() override;
    void showUpToDate() override;
    void showUpdateError(const std::string& message) override;

private:
    QString currentVersion_;
    QPointer<QDialog> progress_;
    QPointer<QProgressBar> bar_;
};

}  // namespace vaderuzuze::ui
