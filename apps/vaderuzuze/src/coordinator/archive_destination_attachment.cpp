// Archive destinations belong to the proposals workflow; until it is built,
// an item read by the inbox gets none.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::attachArchiveDestination(LibraryItem&, const std::vector<LibraryItem>&,
                                                const std::vector<LibraryRoot>&,
                                                const std::vector<support::FileURL>&) {}

}  // namespace vaderuzuze
