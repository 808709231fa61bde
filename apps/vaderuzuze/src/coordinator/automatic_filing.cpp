// Automatic filing belongs to the filing workflow; until it is built, the
// coordinator's automatic turn finds nothing to file.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::runAuthorizedRoutine() { co_return; }

}  // namespace vaderuzuze
