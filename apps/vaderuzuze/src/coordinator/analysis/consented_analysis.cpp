// The automatic turn of the AI analysis: at most one item per turn, the
// newest suitable one, and each item at most once a day at one stamp.
#include <algorithm>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

void InboxCoordinator::runConsentedAnalysis() {
    if (!observer_ || busy() || analysisTask_) return;
    const std::string day = analysisDay();
    const auto& roots = state_.roots();
    // Held for the turn: the candidates point into this list.
    const auto published = state_.sharedItems();
    for (const LibraryItem* candidate : automaticAnalysisCandidates(*published)) {
        const LibraryItem& item = *candidate;
        if (item.state != document_library::LibraryItemState::review || item.operationID || !item.fingerprint)
            continue;
        const std::string attempt = item.id.text() + item.stamp + day;
        if (attemptedAnalyses_.count(attempt) != 0) continue;
        const auto folder = std::find_if(roots.begin(), roots.end(), [&](const LibraryRoot& root) {
            return item.rootID && root.id == *item.rootID;
        });
        if (folder == roots.end() || !folder->enabled || folder->role != document_library::LibraryRootRole::inbox ||
            !folder->cloudAnalysisConsent)
            continue;
        if (!canReadContent(item.sourceURL, item.rootID)) continue;
        attemptedAnalyses_.insert(attempt);
        requestAnalysis(item, true);
        return;
    }
}

}  // namespace vaderuzuze
