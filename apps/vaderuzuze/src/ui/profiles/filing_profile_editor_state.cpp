/*
 * Holds the rules of the filing profile form apart from its widgets. A stored profile is unpacked
 * into plain editable fields, and a profile is assembled again from those fields and the roots
 * passed in. Watched folders are kept by id and looked up at each call, while other folders are
 * kept by URL, so the results follow the current roots. The checks for moving, compression,
 * automation and saving are computed from the fields on demand and not stored.
 */
#include "ui/profiles/filing_profile_editor_state.hpp"

#include <algorithm>

#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryRoot;

bool blank(const std::string& text) { return support::trimWhiteSpace(text).empty(); }

// Blank input becomes no anchor at all, but other text is kept as typed: "   " gives nullopt,
// while " ACME " keeps its outer spaces.
std::optional<std::string> anchor(const std::string& typed) {
    if (blank(typed)) return std::nullopt;
    return typed;
}

}  // namespace

// Compares standardized paths, so two spellings of one path count as the same folder.
bool sameFolder(const support::FileURL& a, const support::FileURL& b) {
    return a.standardized().path() == b.standardized().path();
}

FilingProfileEditorState FilingProfileEditorState::fresh() { return FilingProfileEditorState{}; }

FilingProfileEditorState FilingProfileEditorState::loaded(const FilingProfile& profile, bool asDraft) {
    FilingProfileEditorState state;
    // Only a stored profile gets an editingID. The draftID is set either way, so a draft is later
    // saved under the id it came with.
    if (!asDraft) state.editingID = profile.id;
    state.draftID = profile.id;
    state.provider = profile.providerLabel;
    state.context = profile.contextLabel;
    state.providerMatch = profile.providerMatch.value_or(std::string());
    state.recipientMatch = profile.recipientMatch.value_or(std::string());
    state.recipientAnchorMode = profile.recipientAnchorMode;
    state.selectedContexts.insert(profile.contextRootIDs.begin(), profile.contextRootIDs.end());
    for (const FilingDestination& destination : profile.approvedDestinations) {
        // A destination with a root id is kept as that id alone. Its stored URL is dropped,
        // because destinations() takes the URL from the root as it is then.
        if (destination.rootID)
            state.selectedRootDestinations.insert(*destination.rootID);
        else
            state.selectedFolders.push_back(destination.url);
    }
    // Only a list holding exactly preserveFilename selects that rule. An empty list, or one with
    // both options, loads as invoiceDate and is saved as that single entry.
    const bool preserves = profile.namingOptions == std::vector<FilingNamingOption>{FilingNamingOption::preserveFilename};
    state.namingOption = preserves ? FilingNamingOption::preserveFilename : FilingNamingOption::invoiceDate;
    state.retainSource = profile.sourceRetentionMode == FilingSourceRetentionMode::retainSource;
    state.compressionOptIn = profile.compressionOptIn;
    state.automationEnabled = profile.automationEnabled;
    return state;
}

// Roots come first, in the order of roots, then the other folders in the order they were added;
// the move option speaks of the last destination, so this order matters. A selected id without a
// matching root is skipped. Ids are random on each call, so do not compare two results by id.
std::vector<FilingDestination> FilingProfileEditorState::destinations(const Roots& roots) const {
    std::vector<FilingDestination> result;
    for (const LibraryRoot& root : roots)
        if (selectedRootDestinations.count(root.id) > 0)
            result.emplace_back(support::UUID::random(), root.id, root.url.standardized());
    for (const support::FileURL& folder : selectedFolders)
        result.emplace_back(support::UUID::random(), std::nullopt, folder.standardized());
    return result;
}

// One selected root that allows changes is enough, even if others do not. With no roots or no
// selection the answer is false.
bool FilingProfileEditorState::canMove(const Roots& roots) const {
    return std::any_of(roots.begin(), roots.end(), [this](const LibraryRoot& root) {
        return root.allowsMutations && selectedContexts.count(root.id) > 0;
    });
}

bool FilingProfileEditorState::hasAutomationAnchors() const {
    return !blank(providerMatch) && !blank(recipientMatch);
}

bool FilingProfileEditorState::canSave(const Roots& roots) const {
    if (blank(provider)) return false;
    if (selectedContexts.empty()) return false;
    // Asks for the resolved destinations, not the selection: if the only selected root has gone,
    // the list is empty and saving is refused.
    if (destinations(roots).empty()) return false;
    if (!retainSource && !canMove(roots)) return false;
    if (automationEnabled && !hasAutomationAnchors()) return false;
    return true;
}

FilingProfile FilingProfileEditorState::profile(const Roots& roots) const {
    FilingProfile result;
    result.id = editingID.value_or(draftID);
    result.providerLabel = provider;
    result.contextLabel = context;
    result.recipientMatch = anchor(recipientMatch);
    result.providerMatch = anchor(providerMatch);
    result.recipientAnchorMode = recipientAnchorMode;
    // The ids come out in the set's sorted order, not in the order they were picked or stored.
    result.contextRootIDs.assign(selectedContexts.begin(), selectedContexts.end());
    result.namingOptions = {namingOption};
    result.approvedDestinations = destinations(roots);
    result.sourceRetentionMode =
        retainSource ? FilingSourceRetentionMode::retainSource : FilingSourceRetentionMode::moveAfterCopies;
    // Applied again here because the destinations may have changed since the box was checked.
    // Moving with the opt-in set and one destination saves false; with two it saves true.
    result.compressionOptIn = compressionOptIn && (retainSource || result.approvedDestinations.size() > 1);
    result.automationEnabled = automationEnabled;
    return result;
}

void FilingProfileEditorState::writeCompression(bool value, const Roots& roots) {
    compressionOptIn = retainSource ? value : value && destinations(roots).size() > 1;
}

bool FilingProfileEditorState::compressionAvailable(const Roots& roots) const {
    return retainSource || destinations(roots).size() >= 2;
}

bool FilingProfileEditorState::addFolder(const support::FileURL& chosen) {
    // Standardized first, so the link check, the duplicate check and the stored entry all use the
    // same form of the path.
    const support::FileURL folder = chosen.standardized();
    const std::string path = folder.path();
    // A folder reached through a link could be swapped for another behind
    // the user's back; only its own path is offered as a target.
    if (support::resolvingSymlinks(path) != path) return false;
    const bool listed = std::any_of(selectedFolders.begin(), selectedFolders.end(),
                                    [&folder](const support::FileURL& each) { return sameFolder(each, folder); });
    if (listed) return false;
    selectedFolders.push_back(folder);
    return true;
}

// Pass a copy, not an element of selectedFolders: erasing shifts the elements, and a reference
// into the list would change during the comparison. A folder that is not listed changes nothing.
void FilingProfileEditorState::removeFolder(const support::FileURL& folder) {
    std::erase_if(selectedFolders, [&folder](const support::FileURL& each) { return sameFolder(each, folder); });
}

}  // namespace vaderuzuze::ui
