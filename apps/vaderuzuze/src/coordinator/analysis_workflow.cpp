// Archive-destination discovery and the consented AI analysis belong to the
// proposals and analysis workflow; until it is built, neither finds work.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::discoverSavedArchiveDestinations() { co_return; }

void InboxCoordinator::runConsentedAnalysis() {}

}  // namespace vaderuzuze
