/*
 * Answers whether an update may be installed by reading live state each time it is asked. The
 * constructor hands the updater a function that calls blockReason(), which looks at the
 * coordinator, the windows' sheets and the set of open editors. An editor blocks from its
 * insertion until it is removed under the same identifier.
 */
#include "ui/shell/vaderuzuze_updates.hpp"

#include <QCoreApplication>
#include <QThread>

#include "ui/shell/app_info.hpp"
#include "ui/shell/application_update_framework.hpp"
#include "ui/widgets/sheet_presentation.hpp"

namespace vaderuzuze::ui {
namespace {

void assertMainThread() {
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
}

}  // namespace

std::shared_ptr<app_updater::UpdateFramework> applicationUpdateFramework() {
    return makeApplicationUpdateFramework(appInfo());
}

VaderuzuzeUpdates& VaderuzuzeUpdates::shared() {
    static VaderuzuzeUpdates* const instance = new VaderuzuzeUpdates(appInfo(), applicationUpdateFramework());
    return *instance;
}

VaderuzuzeUpdates::VaderuzuzeUpdates(const app_updater::InfoDictionary& info,
                                     std::shared_ptr<app_updater::UpdateFramework> framework)
    : updater_(std::make_unique<app_updater::AppUpdater>(info, std::move(framework))) {
    // The updater lives and dies with the gate, so the function never
    // outlives what it reads.
    updater_->setInstallationBlockReason([this] { return blockReason(); });
}

void VaderuzuzeUpdates::insertOpenEditor(const support::UUID& editor) {
    assertMainThread();
    // A set holds an identifier inserted twice only once, so a single removal clears it.
    openEditors_.insert(editor);
}

void VaderuzuzeUpdates::removeOpenEditor(const support::UUID& editor) {
    assertMainThread();
    openEditors_.erase(editor);
}

std::optional<std::string> VaderuzuzeUpdates::blockReason() const {
    assertMainThread();
    // The QPointer turns null when its object is destroyed, so a coordinator that is gone also
    // answers kStarting.
    const InboxCoordinator* coordinator = coordinator_.data();
    if (!coordinator) return kStarting;
    // Every fact is gathered on every call, whichever row answers.
    const bool working = coordinator->busy() || coordinator->isScanning() || !coordinator->pendingDecisions().empty();
    const bool analysing = coordinator->analysisTask().has_value();
    const bool sheetOpen = anyWindowShowsSheet();
    // The first match wins: a scan running while a sheet is open answers kWorking, not kSheetOpen.
    if (working) return kWorking;
    if (analysing) return kAnalysing;
    if (sheetOpen) return kSheetOpen;
    if (!openEditors_.empty()) return kEditorOpen;
    return std::nullopt;
}

}  // namespace vaderuzuze::ui
