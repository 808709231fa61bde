// The coordinator's changes to the set of watched folders, as the screens
// call them: saving and removing hand over to the folders feature.
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/watching/inbox_observer.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::saveRoot(LibraryRoot root) {
    return watchedFolderEditing_.saveRoot(std::move(root));
}

QCoro::Task<> InboxCoordinator::removeRoot(LibraryRoot root) {
    return watchedFolderEditing_.removeRoot(std::move(root));
}

void InboxCoordinator::reaimObserver() {
    if (observer_) observer_->watch(enabledInboxFolders());
}

QCoro::Task<> InboxCoordinator::restartObservation() {
    reaimObserver();
    co_await refresh(support::Date::now(), true);
}

}  // namespace vaderuzuze
