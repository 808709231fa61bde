// Profiles and archive destinations belong to the proposals workflow; until
// it is built, an item read by the inbox keeps the state and reason its
// reading gave it.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::attachProfile(LibraryItem&, const std::string&, bool,
                                     const std::vector<FilingProfile>&,
                                     const std::optional<std::string>&) {}

void InboxCoordinator::attachArchiveDestination(LibraryItem&, const std::vector<LibraryItem>&,
                                                const std::vector<LibraryRoot>&,
                                                const std::vector<support::FileURL>&) {}

}  // namespace vaderuzuze
