// The coordinator's manual import, as the screens and the mail intake call
// it: it hands over to the importing feature.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::importFiles(std::vector<support::FileURL> urls) {
    return manualImport_.importFiles(std::move(urls));
}

}  // namespace vaderuzuze
