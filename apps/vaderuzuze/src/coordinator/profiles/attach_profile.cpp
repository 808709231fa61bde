// The coordinator's profile step, run by every reading of a document (scan
// intake, manual import, retry) on the worker: the item gets the proposal of
// the one confirmed profile its text fits, or the reason why none was taken.
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/profiles/profile_matching.hpp"

namespace vaderuzuze {

void InboxCoordinator::attachProfile(LibraryItem& item, const std::string& text, bool complete,
                                     const std::vector<FilingProfile>& profiles,
                                     const std::optional<std::string>& providerLabel) {
    item = ProfileMatching::attach(std::move(item), text, complete, profiles, providerLabel);
}

}  // namespace vaderuzuze
