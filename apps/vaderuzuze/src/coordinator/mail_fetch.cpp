// Fetching mail belongs to the Gmail intake; until it is built, the watch
// timer's request for mail finds nothing to fetch.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::fetchMail(bool) { co_return; }

}  // namespace vaderuzuze
