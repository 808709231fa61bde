// The automatic turn: after an operation has ended, with no decision
// pending, it files at most one item that a profile authorizes, exactly as
// proposed. The filing itself proves everything again on the worker.
#include "coordinator/filing/automatic_filing.hpp"

#include <algorithm>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/items/readable_content.hpp"

namespace vaderuzuze {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRootRole;

std::string automaticFilingKey(const LibraryItem& item) { return item.id.text() + item.stamp; }

bool isEligibleForAutomaticFiling(const LibraryItem& item, const std::set<std::string>& attempted,
                                  const std::vector<document_library::LibraryRoot>& roots,
                                  const std::vector<document_library::FilingProfile>& profiles) {
    if (attempted.count(automaticFilingKey(item)) != 0) return false;
    if (item.state != LibraryItemState::ready || item.operationID) return false;
    // Files that lay in the folder before it was watched, and items stored
    // without the flag, were never meant to be filed unasked.
    if (item.presentAtObservationStart != false) return false;
    if (item.automaticFilingSuppressedStamp && *item.automaticFilingSuppressedStamp == item.stamp) return false;
    const auto& proposal = item.filingProposal;
    if (!proposal || !proposal->automationEligible) return false;

    if (!item.rootID) return false;
    const auto folder =
        std::find_if(roots.begin(), roots.end(), [&](const auto& root) { return root.id == *item.rootID; });
    if (folder == roots.end() || !folder->enabled || folder->role != LibraryRootRole::inbox) return false;

    if (!proposal->profileID) return false;
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const auto& candidate) { return candidate.id == *proposal->profileID; });
    if (profile == profiles.end() || !profile->automationEnabled) return false;
    const auto& contexts = profile->contextRootIDs;
    if (std::find(contexts.begin(), contexts.end(), folder->id) == contexts.end()) return false;

    return proposal->retainSource || readable_content::canModify(roots, item);
}

QCoro::Task<> InboxCoordinator::runAuthorizedRoutine() {
    if (state_.busy() || !state_.pendingDecisions().empty()) co_return;
    const auto& items = state_.items();
    const auto chosen = std::find_if(items.begin(), items.end(), [&](const LibraryItem& item) {
        return isEligibleForAutomaticFiling(item, attemptedRoutines_, state_.roots(), state_.profiles());
    });
    if (chosen == items.end() || !chosen->filingProposal) co_return;
    // A copy: the next reload replaces the published list while filing runs.
    const LibraryItem item = *chosen;
    const auto proposal = *item.filingProposal;
    // Before filing, so that the same version is never tried twice,
    // whatever the outcome.
    attemptedRoutines_.insert(automaticFilingKey(item));
    co_await file(item, item.proposedName, proposal.destinations, proposal.retainSource,
                  proposal.compressionOptIn, true);
}

}  // namespace vaderuzuze
