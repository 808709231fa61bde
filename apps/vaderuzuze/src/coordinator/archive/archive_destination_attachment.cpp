// The archive destination of a freshly read item: none is proposed, so the
// item keeps the destination its reading gave it (none).
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::attachArchiveDestination(LibraryItem&, const std::vector<LibraryItem>&,
                                                const std::vector<LibraryRoot>&,
                                                const std::vector<support::FileURL>&) {}

}  // namespace vaderuzuze
