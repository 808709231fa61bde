/*
 * Derives the row's decisions and texts from an item and its RowFacts, without keeping any state.
 * Most rules build on keepsSource and destinations, so retention and folder order are read the
 * same way throughout. blockedReason ranks the obstacles to accepting, and decisionStatus puts a
 * pending decision and a filing error ahead of them.
 */
#include "ui/filing/filing_comparison_rules.hpp"

#include "document_workflow/pdf_filename.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze::ui::filing_comparison {

bool keepsSource(const LibraryItem& item) {
    return !item.filingProposal || item.filingProposal->retainSource;
}

bool proposalMoves(const LibraryItem& item) { return item.filingProposal && !item.filingProposal->retainSource; }

std::vector<support::FileURL> destinations(const LibraryItem& item) {
    if (item.filingProposal) return item.filingProposal->destinations;
    if (item.destinationDirectory) return {*item.destinationDirectory};
    return {};
}

// A move into two folders still copies into the first, so the opt-in counts; a move into one
// folder copies nothing.
bool compression(const LibraryItem& item) {
    if (!item.filingProposal || !item.filingProposal->compressionOptIn) return false;
    return keepsSource(item) || destinations(item).size() >= 2;
}

// Judges by the retention about to be chosen, not the stored one. A stored false stays false
// whichever way the retention changes.
bool compressionForRetention(const LibraryItem& item, bool keepSource) {
    if (!item.filingProposal || !item.filingProposal->compressionOptIn) return false;
    // A move into one folder makes no copy to compress.
    return keepSource || destinations(item).size() > 1;
}

// Folder order is part of the key, so swapping two destinations changes it.
std::string targetKey(const LibraryItem& item) {
    std::string key = item.proposedName + "\n" + item.stamp + "\n" + (keepsSource(item) ? "true" : "false");
    for (const support::FileURL& folder : destinations(item)) key += "\n" + folder.path();
    return key;
}

// Has one entry per destination, empty for a single one. Three folders with a move give copy,
// copy, move.
std::vector<std::string> destinationCaptions(const LibraryItem& item) {
    const std::size_t count = destinations(item).size();
    if (count < 2) return std::vector<std::string>(count);
    std::vector<std::string> captions(count, texts::kCopyHere);
    if (!keepsSource(item)) captions.back() = texts::kMoveHere;
    return captions;
}

// The first obstacle found wins. A running check comes before targetProblem, which may still hold
// the previous check's result.
std::optional<std::string> blockedReason(const LibraryItem& item, const RowFacts& facts) {
    if (!facts.canReadContent) return texts::kPaused;
    if (destinations(item).empty()) return texts::kNoDestination;
    if (auto problem = document_workflow::PDFFilename::problem(item.proposedName)) return problem;
    if (!item.fingerprint) return texts::kNoFingerprint;
    if (proposalMoves(item) && !facts.canModify) return texts::kProtectedSource;
    if (facts.checkingTarget) return texts::kCheckingTarget;
    return facts.targetProblem;
}

std::string operationDescription(const LibraryItem& item) {
    const std::size_t count = destinations(item).size();
    if (count == 0) return texts::kIncomplete;
    const bool compressed = compression(item);
    if (keepsSource(item)) return std::string(texts::kKeepDescription) + (compressed ? texts::kKeepCompression : "");
    if (count == 1) return texts::kMoveDescription;
    return std::string(texts::kCopiesAndMoveDescription) + (compressed ? texts::kCopiesCompression : "");
}

// Without a destination blockedReason is not asked, so even a paused source leaves the line blank.
DecisionStatus decisionStatus(const LibraryItem& item, const RowFacts& facts) {
    if (facts.pendingDecision) return {texts::kFilingPending, false};
    // The colour tells of a problem even while an earlier check words it.
    const bool orange = facts.filingError.has_value() || facts.targetProblem.has_value();
    if (facts.filingError) return {*facts.filingError, orange};
    if (!destinations(item).empty()) {
        if (auto reason = blockedReason(item, facts)) return {*reason, orange};
    }
    // One space keeps the line's height; the folder choice speaks instead.
    return {" ", orange};
}

// The blank placeholder of decisionStatus becomes an empty text here.
std::string statusHelpText(const std::string& status) { return support::trimHorizontalWhiteSpace(status); }

}  // namespace vaderuzuze::ui::filing_comparison
