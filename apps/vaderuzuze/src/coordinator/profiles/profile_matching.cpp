// Matching a freshly read item against the confirmed filing profiles: no
// profile matches, so the item keeps the proposal its reading gave it.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::attachProfile(LibraryItem&, const std::string&, bool,
                                     const std::vector<FilingProfile>&,
                                     const std::optional<std::string>&) {}

}  // namespace vaderuzuze
