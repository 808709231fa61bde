// The consented analysis of the automatic turn: it starts no analysis and
// leaves attemptedAnalyses() and analysisTask() as they are.
#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::runConsentedAnalysis() {}

}  // namespace vaderuzuze
