// Archive-destination discovery, profile matching and the consented AI
// analysis belong to the proposals and analysis workflow; until it is
// built, none of them finds work and no profile matches.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<> InboxCoordinator::discoverSavedArchiveDestinations() { co_return; }

void InboxCoordinator::runConsentedAnalysis() {}

void InboxCoordinator::attachProfile(LibraryItem&, const std::string&, bool,
                                     const std::vector<FilingProfile>&,
                                     const std::optional<std::string>&) {}

}  // namespace vaderuzuze
