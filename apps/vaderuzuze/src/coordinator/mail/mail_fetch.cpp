// The mail fetch the watch timer asks for: it fetches nothing and returns
// at once.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::fetchMail(bool) { co_return; }

}  // namespace vaderuzuze
