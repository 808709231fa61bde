// The coordinator's exact-copy operations, as the exact-copies screen calls
// them: each hands over to the copies feature.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

QCoro::Task<std::vector<ExactCopyCandidate>> InboxCoordinator::exactCopyCandidates() {
    return exactCopies_.candidates();
}

QCoro::Task<bool> InboxCoordinator::confirmExactCopy(support::FileURL firstURL, support::FileURL secondURL) {
    return exactCopies_.confirm(std::move(firstURL), std::move(secondURL));
}

}  // namespace vaderuzuze
