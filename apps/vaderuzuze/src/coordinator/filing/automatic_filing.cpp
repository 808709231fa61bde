// The automatic turn's filing of items an active profile authorizes: it
// files nothing and returns at once.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::runAuthorizedRoutine() { co_return; }

}  // namespace vaderuzuze
