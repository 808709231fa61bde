/*
 * Derives a starting choice from an item, edits its folder list, and turns choice and facts into a
 * title, paths and enabled flags. Nothing is kept between calls: the caller owns the choice, and
 * only adding or removing a folder changes it. Folder count and retainSource together decide the
 * title, whether compression applies and which folder gets the original.
 */
#include "ui/filing/filing_review_rules.hpp"

#include <algorithm>

namespace vaderuzuze::ui::filing_review {

using document_library::LibraryItem;
using support::FileURL;

ReviewChoice initialChoice(const LibraryItem& item) {
    ReviewChoice choice;
    choice.name = item.proposedName;
    if (item.filingProposal) {
        choice.destinations = item.filingProposal->destinations;
        choice.retainSource = item.filingProposal->retainSource;
        choice.compress = item.filingProposal->compressionOptIn;
    } else if (item.destinationDirectory) {
        choice.destinations = {*item.destinationDirectory};
    }
    return choice;
}

bool effectiveCompression(const ReviewChoice& choice) {
    // The stored wish is left alone: with compress set and retainSource off, one folder gives
    // false, and adding a second gives true again.
    return choice.compress && (choice.retainSource || choice.destinations.size() > 1);
}

std::optional<std::size_t> originalIndex(const ReviewChoice& choice) {
    // The empty check also keeps size() - 1 from wrapping around; three folders without
    // retainSource give index 2.
    if (choice.retainSource || choice.destinations.empty()) return std::nullopt;
    return choice.destinations.size() - 1;
}

std::string actionTitle(const ReviewChoice& choice) {
    const bool several = choice.destinations.size() >= 2;
    if (choice.retainSource) return several ? texts::kCopyMany : texts::kCopyOne;
    return several ? texts::kCopyAndMove : texts::kMoveOne;
}

std::string targetPath(const FileURL& folder, const std::string& name) {
    std::string path = folder.path();
    // Avoids a double slash: "/" and "a.pdf" give "/a.pdf", "/x" gives "/x/a.pdf". An empty path
    // also becomes "/a.pdf".
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

bool compressionLocked(const ReviewChoice& choice) {
    return !choice.retainSource && choice.destinations.size() < 2;
}

bool sameFolder(const FileURL& first, const FileURL& second) {
    return first.standardized().path() == second.standardized().path();
}

bool addDestination(ReviewChoice& choice, const FileURL& folder) {
    const bool listed = std::any_of(choice.destinations.begin(), choice.destinations.end(),
                                    [&folder](const FileURL& each) { return sameFolder(each, folder); });
    if (listed) return false;
    choice.destinations.push_back(folder);
    return true;
}

void removeDestination(ReviewChoice& choice, const FileURL& folder) {
    // Erases all matches, since a list taken from a proposal is not checked for duplicates.
    std::erase_if(choice.destinations, [&folder](const FileURL& each) { return sameFolder(each, folder); });
}

Enablement enablement(const ReviewChoice& choice, const ReviewFacts& facts) {
    Enablement enabled;
    // Busy with scanning leaves the sheet enabled; a pending decision disables it even then.
    enabled.sheet = !((facts.busy && !facts.scanning) || facts.pendingDecision);
    enabled.edit = enabled.sheet && !facts.heldByOperation;
    const bool none = choice.destinations.empty();
    enabled.keepOriginal = enabled.edit && facts.canModify;
    enabled.compression = enabled.edit && !compressionLocked(choice);
    enabled.rememberProfile = enabled.edit && !none && facts.hasFolder;
    enabled.primary = enabled.edit && !none && !facts.nameProblem && facts.hasFingerprint;
    return enabled;
}

bool showsStatus(bool busy, const std::string& status) {
    // Matches the fragment anywhere in the text, so words around it do not matter; an empty status
    // counts as shown.
    return busy || status.find(texts::kIdleSummary) == std::string::npos;
}

}  // namespace vaderuzuze::ui::filing_review
