// The discovery of saved archive destinations at start: it searches no
// folder and returns at once.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::discoverSavedArchiveDestinations() { co_return; }

}  // namespace vaderuzuze
