#pragma once
// The update gate: the one process-wide owner of the updater, and the one
// answer to whether an update may be installed now. It names the reason to
// wait, in a fixed order: the application still starting, files being
// processed or a decision pending, an analysis running, a sheet open in
// any window, a filing-profile panel open.
//
// Main thread only.
#include <QPointer>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app_updater/app_updater.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::ui {

class VaderuzuzeUpdates final {
public:
    static constexpr const char* kStarting = "Vaderuzuze wird noch gestartet.";
    static constexpr const char* kWorking = "Bitte warte, bis die laufende Dateiverarbeitung abgeschlossen ist.";
    static constexpr const char* kAnalysing = "Bitte beende zuerst die laufende Analyse.";
    static constexpr const char* kSheetOpen = "Bitte schlie\u00DFe zuerst die ge\u00F6ffnete Bearbeitung oder Pr\u00FCfung.";
    static constexpr const char* kEditorOpen =
        "Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.";

    // The application's gate, made on first use for the build's own
    // configuration and framework, and never destroyed: a worker thread
    // still running at exit may not find it gone.
    static VaderuzuzeUpdates& shared();

    // A gate over the given configuration and framework; the application
    // has only shared(). Installs the updater's block-reason function.
    VaderuzuzeUpdates(const app_updater::InfoDictionary& info,
                      std::shared_ptr<app_updater::UpdateFramework> framework);
    VaderuzuzeUpdates(const VaderuzuzeUpdates&) = delete;
    VaderuzuzeUpdates& operator=(const VaderuzuzeUpdates&) = delete;

    app_updater::AppUpdater& updater() noexcept { return *updater_; }

    // Each open filing-profile panel, by its own identifier.
    void insertOpenEditor(const support::UUID& editor);
    void removeOpenEditor(const support::UUID& editor);
    const std::set<support::UUID>& openEditors() const noexcept { return openEditors_; }

    // Held weakly: set by the main window's start-up each time it runs.
    void setCoordinator(InboxCoordinator* coordinator) { coordinator_ = coordinator; }
    InboxCoordinator* coordinator() const { return coordinator_.data(); }

    // None: an update may be installed now.
    std::optional<std::string> blockReason() const;

private:
    std::unique_ptr<app_updater::AppUpdater> updater_;
    std::set<support::UUID> openEditors_;
    QPointer<InboxCoordinator> coordinator_;
};

// The update framework this build carries: the application's own updater
// when the build was given a feed and a key, none otherwise.
std::shared_ptr<app_updater::UpdateFramework> applicationUpdateFramework();

}  // namespace vaderuzuze::ui
