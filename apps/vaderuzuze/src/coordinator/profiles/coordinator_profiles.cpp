// The coordinator's profile operations, as the profile panel and the review
// sheet call them: each hands over to the profiles feature.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<bool> InboxCoordinator::saveFilingProfile(FilingProfile profile) {
    return profileEditing_.save(std::move(profile));
}

QCoro::Task<> InboxCoordinator::removeFilingProfile(FilingProfile profile) {
    return profileEditing_.remove(std::move(profile));
}

QCoro::Task<> InboxCoordinator::recheckProfileProposals() { return profileEditing_.recheckProposals(); }

QCoro::Task<std::optional<InboxCoordinator::FilingProfile>> InboxCoordinator::profileDraft(
    LibraryItem item, std::vector<support::FileURL> destinations, bool retainSource, bool compression,
    std::optional<std::string> reviewedFilename) {
    return profileEditing_.draft(std::move(item), std::move(destinations), retainSource, compression,
                                 std::move(reviewedFilename));
}

std::optional<std::string> InboxCoordinator::reviewedDisplayProvider(const std::optional<std::string>& name,
                                                                     const std::string& text) {
    return ProfileEditing::reviewedDisplayProvider(name, text);
}

}  // namespace vaderuzuze
